#include "midi_system/midi_system.h"

#include <atomic>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "midi_system/midi_backend.h"
#include "midi_system/port_core.h"

namespace midisys {
namespace {

// The backends SelectBackend knows by name. Without a choice the RtMidi backend serves.
const Backend* const kBackends[] = {&kJackBackend, &kRtMidiBackend, &kVirtualBackend};
static_assert(std::size(kBackends) == 3);

std::atomic<const Backend*> gCurrent{nullptr};
std::atomic<SystemCallback> gSystemCallback{nullptr};
// Held shared while a system notification is being delivered, and exclusively while the
// backend changes: once SelectBackend has returned, the backend chosen before tells nobody
// anything any more (a test's fixtures may then go).
std::shared_mutex gNotifyMutex;

thread_local bool tLinked = false;

constexpr const char* kDefaultClientName = "ORNAVEK";
std::mutex gClientNameMutex;
std::string gClientName = kDefaultClientName;

const Backend& Current() {
  const Backend* backend = gCurrent.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : kRtMidiBackend;
}

// The start-up choice ("auto"), the one place where it is made: the native JACK backend when
// a JACK server answers (its ports, time stamps and pacing are JACK's own, and it hears the
// server go and come back); otherwise RtMidi when there is an ALSA sequencer to serve; with
// neither, the JACK backend, which keeps reaching for a server and takes JACK (or PipeWire's
// JACK) when one starts. Tests choose "virtual" (virtualmidi::Reset does so) or name a backend.
const Backend& StartupBackend() {
  if (JackServerAnswers()) return kJackBackend;
  return AlsaSequencerExists() ? kRtMidiBackend : kJackBackend;
}

}  // namespace

bool SelectBackend(const std::string& name) {
  const Backend* chosen = nullptr;
  if (name == "auto") {
    chosen = &StartupBackend();
  } else {
    for (const Backend* backend : kBackends) {
      if (name == backend->name) chosen = backend;
    }
  }
  if (chosen == nullptr) return false;
  const Backend* previous = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(gNotifyMutex);
    previous = gCurrent.exchange(chosen, std::memory_order_acq_rel);
  }
  if (previous != nullptr && previous != chosen && previous->deselected != nullptr) previous->deselected();
  return true;
}

const char* CurrentBackend() { return Current().name; }

bool MidiServerAnswers() {
  const Backend& backend = Current();
  return backend.serverAnswers == nullptr || backend.serverAnswers();
}

void SetSystemCallback(SystemCallback callback) {
  // Exclusively: a notification being delivered now finishes first.
  std::unique_lock<std::shared_mutex> lock(gNotifyMutex);
  gSystemCallback.store(callback, std::memory_order_release);
}

void EndMidiSystem() {
  SetSystemCallback(nullptr);
  for (const Backend* backend : kBackends) {
    if (backend->ended != nullptr) backend->ended();
  }
}

bool IsCurrentBackend(const Backend& backend) { return &Current() == &backend; }

void NotifySystem(const Backend& from, std::uint32_t event) {
  std::shared_lock<std::shared_mutex> lock(gNotifyMutex);
  if (!IsCurrentBackend(from)) return;
  if (SystemCallback callback = gSystemCallback.load(std::memory_order_acquire)) callback(event);
}

void SetClientName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gClientNameMutex);
  gClientName = name.empty() ? kDefaultClientName : name;
}

std::string ClientName() {
  std::lock_guard<std::mutex> lock(gClientNameMutex);
  return gClientName;
}

namespace {
portcore::Ports& Ports() { return Current().ports(); }
}  // namespace

std::uint32_t InGetNumDevs() { return Ports().GetNumDevs(true); }
Result InGetDevCaps(std::uint32_t device, std::string& productName) {
  return Ports().GetDevCaps(true, device, productName);
}
Result InOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
              std::uint32_t flags) {
  return Ports().InOpen(handle, device, callback, instance, flags);
}
Result InPrepareHeader(Handle handle, MidiHeader* header) { return Ports().InPrepareHeader(handle, header); }
Result InUnprepareHeader(Handle handle, MidiHeader* header) { return Ports().InUnprepareHeader(handle, header); }
Result InAddBuffer(Handle handle, MidiHeader* header) { return Ports().InAddBuffer(handle, header); }
Result InStart(Handle handle) { return Ports().InStart(handle); }
Result InStop(Handle handle) { return Ports().InStop(handle); }
Result InReset(Handle handle) { return Ports().InReset(handle); }
Result InClose(Handle handle) { return Ports().InClose(handle); }
Result InGetErrorText(Result code, std::string& text) { return ErrorText(code, text); }
Result InGetStatus(Handle handle) { return Ports().InGetStatus(handle); }

std::uint32_t OutGetNumDevs() { return Ports().GetNumDevs(false); }
Result OutGetDevCaps(std::uint32_t device, std::string& productName) {
  return Ports().GetDevCaps(false, device, productName);
}
Result OutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
               std::uint32_t flags) {
  return Ports().OutOpen(handle, device, callback, instance, flags);
}
Result OutShortMsg(Handle handle, std::uint32_t word) { return Ports().OutShortMsg(handle, word, std::nullopt); }
Result OutShortMsgAt(Handle handle, std::uint32_t word, std::uint64_t dueUs) {
  return Ports().OutShortMsg(handle, word, dueUs);
}
Result OutPrepareHeader(Handle handle, MidiHeader* header) { return Ports().OutPrepareHeader(handle, header); }
Result OutLongMsg(Handle handle, MidiHeader* header) { return Ports().OutLongMsg(handle, header, NowUs()); }
Result OutLongMsgAt(Handle handle, MidiHeader* header, std::uint64_t dueUs) {
  return Ports().OutLongMsg(handle, header, dueUs);
}
Result OutUnprepareHeader(Handle handle, MidiHeader* header) { return Ports().OutUnprepareHeader(handle, header); }
Result OutReset(Handle handle) { return Ports().OutReset(handle); }
Result OutClose(Handle handle) { return Ports().OutClose(handle); }
Result OutSetVolume(Handle handle, std::uint32_t volume) { return Ports().OutSetVolume(handle, volume); }
Result OutGetErrorText(Result code, std::string& text) { return ErrorText(code, text); }
Result OutGetStatus(Handle handle) { return Ports().OutGetStatus(handle); }

Result MidiConnect(Handle in, Handle out, std::uint32_t flags) {
  const Backend& backend = Current();
  return backend.connect != nullptr ? backend.connect(in, out, flags) : kNotSupported;
}
void LayerThread::Start(std::function<void(const std::atomic<bool>& quit)> loop) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  if (thread_.joinable()) thread_.join();  // ended by itself
  quit_.store(false);
  finished_ = false;
  running_ = true;
  thread_ = std::thread([this, loop = std::move(loop)] {
    loop(quit_);
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    running_ = false;
    ended_.notify_all();
  });
}

void LayerThread::Stop(std::chrono::milliseconds bound, const std::function<void()>& wake) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) return;
  quit_.store(true);
  if (wake) wake();
  if (ended_.wait_for(lock, bound, [this] { return finished_; })) {
    std::thread ended = std::move(thread_);
    lock.unlock();
    ended.join();
    return;
  }
  // Still inside a request: it ends by itself once the server answers or goes; a Start
  // meanwhile finds it running.
  thread_.detach();
}

bool InMessageLinked() { return tLinked; }
LinkedScope::LinkedScope(bool linked) : previous_(tLinked) { tLinked = linked; }
LinkedScope::~LinkedScope() { tLinked = previous_; }

Result TimeGetDevCaps(TimeCaps* caps) {
  const Backend& backend = Current();
  return backend.timeGetDevCaps != nullptr ? backend.timeGetDevCaps(caps) : TimerGetDevCaps(caps);
}
Result TimeBeginPeriod(std::uint32_t period) {
  const Backend& backend = Current();
  return backend.timeBeginPeriod != nullptr ? backend.timeBeginPeriod(period) : TimerBeginPeriod(period);
}
std::uint32_t TimeSetEvent(std::uint32_t delayMs, std::uint32_t resolutionMs, TimerCallback callback,
                           std::uintptr_t user, std::uint32_t flags) {
  const Backend& backend = Current();
  return backend.timeSetEvent != nullptr ? backend.timeSetEvent(delayMs, resolutionMs, callback, user, flags)
                                         : TimerSetEvent(delayMs, resolutionMs, callback, user, flags);
}
Result TimeKillEvent(std::uint32_t timerId) { return TimerKillEvent(timerId); }

}  // namespace midisys
