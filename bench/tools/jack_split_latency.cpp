// Thru latency between two JACK clients, as from a keyboard's client through the program into
// a synthesizer's client: the sender's port "split-send:out" and the receiver's port
// "split-recv:in" belong to two clients, so the path through the peer under test is no loop
// in JACK's graph. (jack_midi_latency_test sends and receives with one client: a peer with
// its input and output in one client then closes a loop, which JACK breaks with a delay of
// one period.)
//
//   jack_split_latency [MESSAGES]       default 1024
//
// Waits until both ports are connected (the peer connects them), then sends MESSAGES note-ons
// three periods apart at frames that walk through the period, matches what comes back by its
// data bytes, and prints the result in jack_midi_latency_test's words ("Average latency: ...")
// with the median and the jitter (highest minus lowest) besides.
// Times are frames of the server's clock: send frame to receive frame.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kSpacingPeriods = 3;

struct Side {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
};

Side gSend;
Side gRecv;
std::uint32_t gMessages = 1024;
std::vector<std::int64_t> gSentAt;      // written by the sender's process thread
std::vector<std::int64_t> gReceivedAt;  // written by the receiver's process thread
std::atomic<std::uint32_t> gSent{0};
std::atomic<std::uint32_t> gReceived{0};
std::atomic<bool> gGo{false};
std::atomic<int> gXruns{0};
std::uint64_t gNextFrame = 0;

// Message k is 0x90 | (k >> 14), (k >> 7) & 0x7F, k & 0x7F: up to 16 * 16384 messages.
int SendProcess(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(gSend.port, frames);
  jack_midi_clear_buffer(buffer);
  if (!gGo.load()) return 0;
  const std::uint64_t start = jack_last_frame_time(gSend.client);
  if (gNextFrame == 0) gNextFrame = start + frames;
  const std::uint32_t k = gSent.load();
  if (k >= gMessages || gNextFrame >= start + frames) return 0;
  const std::uint8_t message[3] = {static_cast<std::uint8_t>(0x90 | (k >> 14)),
                                   static_cast<std::uint8_t>((k >> 7) & 0x7F), static_cast<std::uint8_t>(k & 0x7F)};
  const auto offset = static_cast<jack_nframes_t>(gNextFrame > start ? gNextFrame - start : 0);
  if (jack_midi_event_write(buffer, offset, message, 3) == 0) {
    gSentAt[k] = static_cast<std::int64_t>(start + offset);
    gSent.store(k + 1);
  }
  // The next one some periods on, at another frame of its period.
  gNextFrame = start + std::uint64_t{frames} * kSpacingPeriods + (k * 37u) % frames;
  return 0;
}

int RecvProcess(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(gRecv.port, frames);
  const std::uint64_t start = jack_last_frame_time(gRecv.client);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3 || (event.buffer[0] & 0xF0) != 0x90) continue;
    const std::uint32_t k = ((event.buffer[0] & 0x0Fu) << 14) | (std::uint32_t{event.buffer[1]} << 7) | event.buffer[2];
    if (k < gMessages && gReceivedAt[k] < 0) {
      gReceivedAt[k] = static_cast<std::int64_t>(start + event.time);
      gReceived.fetch_add(1);
    }
  }
  return 0;
}

int OnXrun(void*) {
  ++gXruns;
  return 0;
}

bool Open(Side& side, const char* name, const char* port, unsigned long flags, JackProcessCallback process) {
  jack_status_t status{};
  side.client = jack_client_open(name, JackNoStartServer, &status);
  if (side.client == nullptr) return false;
  side.port = jack_port_register(side.client, port, JACK_DEFAULT_MIDI_TYPE, flags, 0);
  return side.port != nullptr && jack_set_process_callback(side.client, process, nullptr) == 0 &&
         jack_set_xrun_callback(side.client, OnXrun, nullptr) == 0 && jack_activate(side.client) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) gMessages = static_cast<std::uint32_t>(std::clamp(std::atoi(argv[1]), 1, 16 * 16384));
  gSentAt.assign(gMessages, -1);
  gReceivedAt.assign(gMessages, -1);
  if (!Open(gSend, "split-send", "out", JackPortIsOutput, SendProcess) ||
      !Open(gRecv, "split-recv", "in", JackPortIsInput, RecvProcess)) {
    std::fprintf(stderr, "jack_split_latency: cannot set up the clients\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (jack_port_connected(gSend.port) == 0 || jack_port_connected(gRecv.port) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  gGo.store(true);
  while (gSent.load() < gMessages) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  gGo.store(false);

  const double msPerFrame = 1000.0 / jack_get_sample_rate(gSend.client);
  std::vector<std::int64_t> latencies;  // frames, of the messages that came back
  for (std::uint32_t k = 0; k < gMessages; ++k)
    if (gReceivedAt[k] >= 0) latencies.push_back(gReceivedAt[k] - gSentAt[k]);
  const auto received = static_cast<long long>(latencies.size());
  std::sort(latencies.begin(), latencies.end());
  std::int64_t total = 0;
  for (std::int64_t latency : latencies) total += latency;
  const double average = received > 0 ? static_cast<double>(total) / static_cast<double>(received) : 0;
  const std::int64_t lowest = received > 0 ? latencies.front() : 0;
  const std::int64_t highest = received > 0 ? latencies.back() : 0;
  const std::int64_t median = received > 0 ? latencies[latencies.size() / 2] : 0;
  const auto print = [&](const char* what, std::int64_t frames) {
    std::printf("%s: %.2f ms (%lld frames)\n", what, static_cast<double>(frames) * msPerFrame,
                static_cast<long long>(frames));
  };
  std::printf("Average latency: %.2f ms (%.2f frames)\n", average * msPerFrame, average);
  print("Lowest latency", lowest);
  print("Median latency", median);
  print("Highest latency", highest);
  print("Jitter", highest - lowest);  // highest minus lowest
  std::printf("Messages sent: %u\n", gSent.load());
  std::printf("Messages received: %lld\n", received);
  if (gXruns.load() > 0) std::printf("Xruns: %d\n", gXruns.load());
  jack_client_close(gSend.client);
  jack_client_close(gRecv.client);
  return received == gMessages ? 0 : 1;
}
