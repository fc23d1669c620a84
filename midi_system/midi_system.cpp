#include "midi_system/midi_system.h"

#include <atomic>
#include <iterator>

#include "midi_system/midi_backend.h"

namespace midisys {
namespace {

// The backends in the order they are probed: SelectBackend looks a name up in this order, and
// without a choice the first entry serves. The real ports come first so that the program needs
// no set-up; tests choose "virtual" (virtualmidi::Reset does so).
const Backend* const kBackends[] = {&kRtMidiBackend, &kVirtualBackend};
static_assert(std::size(kBackends) == 2);

std::atomic<const Backend*> gCurrent{nullptr};

const Backend& Current() {
  const Backend* backend = gCurrent.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : *kBackends[0];
}

}  // namespace

bool SelectBackend(const std::string& name) {
  for (const Backend* backend : kBackends) {
    if (name == backend->name) {
      gCurrent.store(backend, std::memory_order_release);
      return true;
    }
  }
  return false;
}

const char* CurrentBackend() { return Current().name; }

std::uint32_t InGetNumDevs() { return Current().inGetNumDevs(); }
Result InGetDevCaps(std::uint32_t device, std::string& productName) {
  return Current().inGetDevCaps(device, productName);
}
Result InOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
              std::uint32_t flags) {
  return Current().inOpen(handle, device, callback, instance, flags);
}
Result InPrepareHeader(Handle handle, MidiHeader* header) { return Current().inPrepareHeader(handle, header); }
Result InUnprepareHeader(Handle handle, MidiHeader* header) { return Current().inUnprepareHeader(handle, header); }
Result InAddBuffer(Handle handle, MidiHeader* header) { return Current().inAddBuffer(handle, header); }
Result InStart(Handle handle) { return Current().inStart(handle); }
Result InStop(Handle handle) { return Current().inStop(handle); }
Result InReset(Handle handle) { return Current().inReset(handle); }
Result InClose(Handle handle) { return Current().inClose(handle); }
Result InGetErrorText(Result code, std::string& text) { return Current().inGetErrorText(code, text); }

std::uint32_t OutGetNumDevs() { return Current().outGetNumDevs(); }
Result OutGetDevCaps(std::uint32_t device, std::string& productName) {
  return Current().outGetDevCaps(device, productName);
}
Result OutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
               std::uint32_t flags) {
  return Current().outOpen(handle, device, callback, instance, flags);
}
Result OutShortMsg(Handle handle, std::uint32_t word) { return Current().outShortMsg(handle, word); }
Result OutPrepareHeader(Handle handle, MidiHeader* header) { return Current().outPrepareHeader(handle, header); }
Result OutLongMsg(Handle handle, MidiHeader* header) { return Current().outLongMsg(handle, header); }
Result OutUnprepareHeader(Handle handle, MidiHeader* header) {
  return Current().outUnprepareHeader(handle, header);
}
Result OutReset(Handle handle) { return Current().outReset(handle); }
Result OutClose(Handle handle) { return Current().outClose(handle); }
Result OutSetVolume(Handle handle, std::uint32_t volume) { return Current().outSetVolume(handle, volume); }
Result OutGetErrorText(Result code, std::string& text) { return Current().outGetErrorText(code, text); }

Result TimeGetDevCaps(TimeCaps* caps) { return Current().timeGetDevCaps(caps); }
Result TimeBeginPeriod(std::uint32_t period) { return Current().timeBeginPeriod(period); }
std::uint32_t TimeSetEvent(std::uint32_t delayMs, std::uint32_t resolutionMs, TimerCallback callback,
                           std::uintptr_t user, std::uint32_t flags) {
  return Current().timeSetEvent(delayMs, resolutionMs, callback, user, flags);
}
Result TimeKillEvent(std::uint32_t timerId) { return Current().timeKillEvent(timerId); }

}  // namespace midisys
