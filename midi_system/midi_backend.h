#pragma once
// Internal to the MIDI system layer: the table every backend fills in, and the pieces the
// backends share (error texts, message lengths, port names, the timer; the rules and the
// shell of an open port are in port_core.h). midi_system.cpp holds the list of backends and
// forwards every call to the current one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi_system/midi_system.h"

namespace midisys {

namespace portcore {
class Ports;
}

struct Backend {
  const char* name;

  // The backend's open ports and its transport (port_core.h): every call on devices and
  // ports goes there.
  portcore::Ports& (*ports)();

  // Optional (nullptr: the shared timer, midi_timer.cpp). TimeKillEvent is always the shared
  // timer's.
  Result (*timeGetDevCaps)(TimeCaps* caps) = nullptr;
  Result (*timeBeginPeriod)(std::uint32_t period) = nullptr;
  std::uint32_t (*timeSetEvent)(std::uint32_t delayMs, std::uint32_t resolutionMs, TimerCallback callback,
                                std::uintptr_t user, std::uint32_t flags) = nullptr;

  // Optional (nullptr: kNotSupported). MidiConnect.
  Result (*connect)(Handle in, Handle out, std::uint32_t flags) = nullptr;

  // Optional. Called when another backend is chosen: a backend that keeps a client of a MIDI
  // server lets it go and stops watching the server.
  void (*deselected)() = nullptr;

  // Optional. EndMidiSystem: stops and joins the backend's own threads.
  void (*ended)() = nullptr;

  // MidiServerAnswers (nullptr: always).
  bool (*serverAnswers)() = nullptr;
};

extern const Backend kJackBackend;
extern const Backend kRtMidiBackend;
extern const Backend kVirtualBackend;

// True when a JACK server answers now (midi_jack.cpp): the jack backend then keeps the
// client it opened to find out, ready for the first listing.
bool JackServerAnswers();
// True when this machine has an ALSA sequencer to open (midi_rtmidi.cpp).
bool AlsaSequencerExists();

// Passes a kSys* event to the program's system callback when `from` is the current backend
// (a backend that is no longer chosen may still hear of its server for a moment).
void NotifySystem(const Backend& from, std::uint32_t event);
bool IsCurrentBackend(const Backend& backend);

// Held by a backend's delivery thread around a MIM_DATA notification whose message came
// over a MidiConnect link (InMessageLinked).
class LinkedScope {
 public:
  explicit LinkedScope(bool linked);
  ~LinkedScope();
  LinkedScope(const LinkedScope&) = delete;
  LinkedScope& operator=(const LinkedScope&) = delete;

 private:
  bool previous_;
};

// A thread of the layer that EndMidiSystem stops (a backend's watcher, say). Start runs
// `loop` on a new thread unless one runs; the loop returns soon after `quit` is raised.
// Stop raises it, calls `wake` and joins the thread, or after `bound` leaves it to finish
// alone (it is held up inside a server that does not answer). Objects of this class live
// for ever (the backends' state is never destroyed), so a thread left alone finds it.
class LayerThread {
 public:
  void Start(std::function<void(const std::atomic<bool>& quit)> loop);
  void Stop(std::chrono::milliseconds bound, const std::function<void()>& wake = {});

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
  bool running_ = false;
  bool finished_ = false;
  std::atomic<bool> quit_{false};
};

// The client name set with SetClientName.
std::string ClientName();

// The description of a result code, at most kErrorTextLength - 1 characters (midi_errors.cpp).
Result ErrorText(Result code, std::string& text);

// Number of bytes a short message with this status byte carries (1 to 3), or 0 when the
// status cannot be sent as a short message (data bytes, and 0xF0/0xF7, which belong to sysex).
constexpr int ShortMessageLength(std::uint32_t status) {
  if (status < 0x80 || status == 0xF0 || status == 0xF7) return 0;
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;  // tune request, real-time, and the undefined 0xF4, 0xF5, 0xFD
}

// A port name of the ALSA sequencer without the client:port numbers at its end (port_names.cpp).
std::string StripAlsaPortNumbers(const std::string& raw);
// The names under which the ports of one API are listed, from their raw names in index
// order. Record files keep port names and look them up on replay, so a name must not change
// between sessions: ALSA's client:port numbers are stripped (alsa = true), and a second port
// of the same name (two devices of one model) is told apart by " (2)", a third by " (3)", ...
// in index order.
std::vector<std::string> StablePortNames(const std::vector<std::string>& raw, bool alsa);

// The clock and the sleep of the timer threads: the monotonic clock in nanoseconds and a
// sleep until an absolute time on it. Tests put a fake in their place to drive the timer
// without waiting; TimeSetEvent copies the clock set at the time, which its timer keeps.
struct TimerClock {
  std::int64_t (*nowNs)();
  void (*sleepUntilNs)(std::int64_t deadlineNs);
};
// nullptr: back to the real clock.
void SetTimerClock(const TimerClock* clock);

// The periodic timer both backends use (midi_timer.cpp).
Result TimerGetDevCaps(TimeCaps* caps);
Result TimerBeginPeriod(std::uint32_t period);
std::uint32_t TimerSetEvent(std::uint32_t delayMs, std::uint32_t resolutionMs, TimerCallback callback,
                            std::uintptr_t user, std::uint32_t flags);
Result TimerKillEvent(std::uint32_t timerId);

}  // namespace midisys
