/*
 * Plays MIDI out of one JACK output port. Callers fill two sources under `mutex_`: a queue sent as
 * soon as possible and a series spaced by a fixed number of frames. JACK's process callback drains
 * them cycle by cycle, the queue first, and counts a message as sent once it is in the port
 * buffer. WaitUntilSent polls for both to run empty.
 */
#include "support/jack_midi_sender.h"

#include <jack/midiport.h>

#include <chrono>
#include <thread>

JackMidiSender::JackMidiSender(const std::string& clientName) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) return;
  port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  // The callbacks go in before activation, after which cycles may run. A failed step closes the
  // client, so Ok() is false and PortName() empty.
  if (port_ == nullptr || jack_set_process_callback(client_, Process, this) != 0 ||
      jack_set_xrun_callback(client_, OnXrun, this) != 0 || jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
  }
}

JackMidiSender::~JackMidiSender() {
  if (client_ != nullptr) jack_client_close(client_);
}

bool JackMidiSender::Ok() const { return client_ != nullptr; }

int JackMidiSender::Xruns() const { return xruns_.load(); }

int JackMidiSender::OnXrun(void* self) {
  ++static_cast<JackMidiSender*>(self)->xruns_;
  return 0;
}

std::string JackMidiSender::PortName() const { return port_ != nullptr ? jack_port_name(port_) : ""; }

void JackMidiSender::Send(const std::vector<std::uint8_t>& bytes, std::size_t maxEventBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (maxEventBytes == 0 || bytes.size() <= maxEventBytes) {
    events_.push_back(bytes);
    return;
  }
  // 10 bytes with a limit of 4 become events of 4, 4 and 2 bytes.
  for (std::size_t at = 0; at < bytes.size(); at += maxEventBytes) {
    std::size_t end = std::min(bytes.size(), at + maxEventBytes);
    events_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

void JackMidiSender::SetEventsPerCycle(std::size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  perCycle_ = limit;
}

void JackMidiSender::SendEvery(const std::vector<std::uint8_t>& bytes, int count, jack_nframes_t intervalFrames) {
  SendSeries(std::vector<std::vector<std::uint8_t>>(static_cast<std::size_t>(count), bytes), intervalFrames);
}

void JackMidiSender::SendSeries(const std::vector<std::vector<std::uint8_t>>& messages, jack_nframes_t intervalFrames) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a series still in progress; its unsent messages are dropped.
  periodic_ = messages;
  periodicNextIndex_ = 0;
  periodicLeft_ = static_cast<int>(messages.size());
  periodicInterval_ = intervalFrames == 0 ? 1 : intervalFrames;
  periodicStarted_ = false;
}

bool JackMidiSender::WaitUntilSent(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      // Held only for the check: Process sends nothing in a cycle that finds the lock taken.
      std::lock_guard<std::mutex> lock(mutex_);
      if (events_.empty() && periodicLeft_ == 0) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Writes as many queued events as the port buffer takes; the rest wait for the next cycle.
// The lock is only tried: a cycle that finds it taken sends nothing.
int JackMidiSender::Process(jack_nframes_t frames, void* self) {
  auto* sender = static_cast<JackMidiSender*>(self);
  void* buffer = jack_port_get_buffer(sender->port_, frames);
  // Comes before every return, since JACK does not empty an output buffer between cycles.
  jack_midi_clear_buffer(buffer);
  std::unique_lock<std::mutex> lock(sender->mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  for (std::size_t written = 0; !sender->events_.empty(); ++written) {
    // Returning here also holds the series back until a cycle empties the queue.
    if (sender->perCycle_ != 0 && written == sender->perCycle_) return 0;
    const std::vector<std::uint8_t>& event = sender->events_.front();
    if (jack_midi_event_write(buffer, 0, event.data(), event.size()) != 0) return 0;
    sender->events_.pop_front();
  }
  if (sender->periodicLeft_ == 0) return 0;
  const std::uint64_t cycleStart = jack_last_frame_time(sender->client_);
  if (!sender->periodicStarted_) {
    sender->periodicStarted_ = true;
    // The series counts from the first cycle that reaches it, not from the call to SendSeries.
    sender->periodicNext_ = cycleStart;
  }
  // With 256 frames a cycle and an interval of 100, the first cycle writes at offsets 0, 100 and
  // 200, the next starts at 300 - 256 = 44.
  while (sender->periodicLeft_ > 0 && sender->periodicNext_ < cycleStart + frames) {
    const auto offset = static_cast<jack_nframes_t>(
        sender->periodicNext_ > cycleStart ? sender->periodicNext_ - cycleStart : 0);
    const std::vector<std::uint8_t>& next = sender->periodic_[sender->periodicNextIndex_];
    // A message that does not fit stays next in line and goes out at offset 0 of a later cycle,
    // its frame being past by then.
    if (jack_midi_event_write(buffer, offset, next.data(), next.size()) != 0) break;
    ++sender->periodicNextIndex_;
    sender->periodicNext_ += sender->periodicInterval_;
    --sender->periodicLeft_;
  }
  return 0;
}
