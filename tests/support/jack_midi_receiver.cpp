#include "support/jack_midi_receiver.h"

#include <jack/midiport.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Waits until `ready()`, at most `timeoutMs`, and gives up early once `progress()` has not
// changed for a second: what is missing then is not on its way.
template <class Ready, class Progress>
bool WaitUntil(Ready ready, Progress progress, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(timeoutMs);
  auto last = progress();
  // Counting from the start gives the first event a full second to arrive as well.
  auto lastChange = start;
  // The condition is tested before the clock, so one already met succeeds even with a timeout of
  // 0.
  while (!ready()) {
    const auto now = std::chrono::steady_clock::now();
    // With a timeout of 5000 ms and the last change at 300 ms, this gives up at about 1300 ms.
    if (now >= until || now - lastChange > std::chrono::seconds(1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (progress() != last) {
      last = progress();
      lastChange = std::chrono::steady_clock::now();
    }
  }
  return true;
}

}  // namespace

// Both buffers get their full size before the client exists, so the process callback can write by
// index and never allocates. On failure client_ stays or becomes null, which Ok reports.
JackMidiReceiver::JackMidiReceiver(const std::string& clientName, const std::string& portName,
                                   std::size_t capacityBytes, std::size_t capacityEvents)
    : store_(capacityBytes), entries_(capacityEvents) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) return;
  port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  // The callbacks are set before activation, because JACK accepts them only on an inactive client
  // and may call Process as soon as it is active.
  if (port_ == nullptr || jack_set_process_callback(client_, Process, this) != 0 ||
      jack_set_xrun_callback(client_, OnXrun, this) != 0 || jack_activate(client_) != 0) {
    // Closing the client also frees its port, so both pointers are dropped together.
    jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
  }
}

JackMidiReceiver::~JackMidiReceiver() {
  // Ends the callbacks while the buffers they write to still exist; members are destroyed after
  // this body.
  if (client_ != nullptr) jack_client_close(client_);
}

bool JackMidiReceiver::Ok() const { return client_ != nullptr; }

int JackMidiReceiver::Xruns() const { return xruns_.load(); }

int JackMidiReceiver::OnXrun(void* self) {
  ++static_cast<JackMidiReceiver*>(self)->xruns_;
  return 0;
}

std::string JackMidiReceiver::PortName() const { return port_ != nullptr ? jack_port_name(port_) : ""; }

// The acquire pairs with the release in Process: whoever sees a count also sees the entries and
// bytes below it.
std::size_t JackMidiReceiver::EventCount() const { return count_.load(std::memory_order_acquire); }

std::size_t JackMidiReceiver::ByteCount() const { return bytes_.load(std::memory_order_acquire); }

bool JackMidiReceiver::Overflowed() const { return overflow_.load(std::memory_order_acquire); }

std::vector<std::vector<std::uint8_t>> JackMidiReceiver::Events() const {
  // Loaded once, so events that arrive during the copy are left out instead of half read.
  const std::size_t count = EventCount();
  std::vector<std::vector<std::uint8_t>> events;
  events.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = entries_[i];
    events.emplace_back(store_.begin() + static_cast<std::ptrdiff_t>(e.offset),
                        store_.begin() + static_cast<std::ptrdiff_t>(e.offset + e.size));
  }
  return events;
}

std::vector<std::uint64_t> JackMidiReceiver::Frames() const {
  const std::size_t count = EventCount();
  std::vector<std::uint64_t> frames;
  for (std::size_t i = 0; i < count; ++i) frames.push_back(entries_[i].frame);
  return frames;
}

std::vector<std::uint32_t> JackMidiReceiver::CycleOffsets() const {
  const std::size_t count = EventCount();
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < count; ++i) offsets.push_back(entries_[i].cycleOffset);
  return offsets;
}

std::vector<std::uint8_t> JackMidiReceiver::Bytes() const {
  const std::size_t bytes = ByteCount();
  return std::vector<std::uint8_t>(store_.begin(), store_.begin() + static_cast<std::ptrdiff_t>(bytes));
}

bool JackMidiReceiver::WaitForEvents(std::size_t count, int timeoutMs) const {
  return WaitUntil([&] { return EventCount() >= count; }, [&] { return EventCount(); }, timeoutMs);
}

bool JackMidiReceiver::WaitForBytes(std::size_t count, int timeoutMs) const {
  return WaitUntil([&] { return ByteCount() >= count; }, [&] { return ByteCount(); }, timeoutMs);
}

void JackMidiReceiver::Clear() {
  // Only the counts go back; the next event overwrites entry 0 and the store from offset 0.
  count_.store(0, std::memory_order_release);
  bytes_.store(0, std::memory_order_release);
  overflow_.store(false, std::memory_order_release);
}

// The only writer of the store and the entries; readers see what the counts published.
int JackMidiReceiver::Process(jack_nframes_t frames, void* self) {
  auto* receiver = static_cast<JackMidiReceiver*>(self);
  void* buffer = jack_port_get_buffer(receiver->port_, frames);
  const jack_nframes_t cycleStart = jack_last_frame_time(receiver->client_);
  // A start that is not one period after the last one: a missed cycle, or one whose start
  // was read when the server had already begun the next (the stamps of both are off).
  if (receiver->cycleSeen_ && cycleStart - receiver->lastCycleStart_ != frames) ++receiver->xruns_;
  receiver->cycleSeen_ = true;
  receiver->lastCycleStart_ = cycleStart;
  const std::uint32_t events = jack_midi_get_event_count(buffer);
  // Acquire: after a Clear the entries and bytes are written anew, after the test's last reads.
  std::size_t count = receiver->count_.load(std::memory_order_acquire);
  std::size_t bytes = receiver->bytes_.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < events; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    if (count == receiver->entries_.size() || bytes + event.size > receiver->store_.size()) {
      receiver->overflow_.store(true, std::memory_order_release);
      break;
    }
    std::memcpy(receiver->store_.data() + bytes, event.buffer, event.size);
    receiver->entries_[count] = Entry{bytes, static_cast<std::uint32_t>(event.size),
                                      std::uint64_t{cycleStart} + event.time, event.time};
    bytes += event.size;
    ++count;
  }
  // Only a cycle that took something writes the counts: an idle one must not undo a Clear.
  if (events == 0) return 0;
  receiver->bytes_.store(bytes, std::memory_order_release);
  receiver->count_.store(count, std::memory_order_release);
  return 0;
}
