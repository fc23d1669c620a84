// A JACK client that sends what a studio sends a monitor: a 1 kHz MIDI clock (one F8 every
// millisecond, each at its own frame) and, with a size given, one sysex dump of that many
// bytes every second (split into events of up to 1 KiB, as a long sysex travels). Runs
// until killed.
//   jack_monitor_traffic [SYSEX_BYTES]          its port: traffic:out
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

jack_port_t* gPort = nullptr;
jack_nframes_t gRate = 48000;
std::vector<unsigned char> gDump;  // F0 ... F7
std::uint64_t gFrame = 0;          // frames since the start
std::size_t gDumpAt = 0;           // bytes of the current dump sent; size: none under way
constexpr std::size_t kPiece = 1024;

int Process(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(gPort, frames);
  jack_midi_clear_buffer(buffer);
  const jack_nframes_t perClock = gRate / 1000;
  for (jack_nframes_t f = 0; f < frames; ++f) {
    const std::uint64_t now = gFrame + f;
    if (now % perClock == 0) {
      const unsigned char clock = 0xF8;
      jack_midi_event_write(buffer, f, &clock, 1);
    }
    if (!gDump.empty() && now % gRate == 0) gDumpAt = 0;
  }
  // What is left of the dump goes in pieces, as many as the buffer takes this cycle.
  while (gDumpAt < gDump.size()) {
    const std::size_t n = std::min(kPiece, gDump.size() - gDumpAt);
    if (jack_midi_max_event_size(buffer) < n ||
        jack_midi_event_write(buffer, frames - 1, gDump.data() + gDumpAt, n) != 0)
      break;
    gDumpAt += n;
  }
  gFrame += frames;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t dump = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
  if (dump >= 2) {
    gDump.assign(dump, 0x55);
    gDump.front() = 0xF0;
    gDump.back() = 0xF7;
  }
  gDumpAt = gDump.size();
  jack_status_t status{};
  jack_client_t* client = jack_client_open("traffic", JackNoStartServer, &status);
  if (client == nullptr) {
    std::fprintf(stderr, "jack_monitor_traffic: no JACK server\n");
    return 1;
  }
  gRate = jack_get_sample_rate(client);
  gPort = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (gPort == nullptr || jack_set_process_callback(client, Process, nullptr) != 0 || jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_monitor_traffic: cannot start the client\n");
    return 1;
  }
  for (;;) pause();
}
