// The anchor of the thru latency benchmark: a JACK client whose MIDI input is copied to its
// MIDI output in the same process cycle, at the same frames. Through it a round trip takes
// exactly what JACK itself adds, with no thread hand-over in between.
//
//   jack_thru_anchor [CLIENT-NAME]     ports CLIENT-NAME:in and CLIENT-NAME:out
//
// Runs until SIGINT or SIGTERM.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

jack_port_t* gIn = nullptr;
jack_port_t* gOut = nullptr;
volatile sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

int Process(jack_nframes_t frames, void*) {
  void* in = jack_port_get_buffer(gIn, frames);
  void* out = jack_port_get_buffer(gOut, frames);
  jack_midi_clear_buffer(out);
  jack_nframes_t count = jack_midi_get_event_count(in);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, in, i) == 0) jack_midi_event_write(out, event.time, event.buffer, event.size);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "thru-anchor";
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
  if (client == nullptr) {
    std::fprintf(stderr, "jack_thru_anchor: no JACK server\n");
    return 1;
  }
  gIn = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  gOut = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (gIn == nullptr || gOut == nullptr || jack_set_process_callback(client, Process, nullptr) != 0 ||
      jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_thru_anchor: cannot set up the client\n");
    jack_client_close(client);
    return 1;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::printf("ready %s\n", jack_get_client_name(client));
  std::fflush(stdout);
  while (gStop == 0) pause();
  jack_client_close(client);
  return 0;
}
