#include "midi_io/timer_service.h"

#include <array>
#include <atomic>

#include "midi_system/midi_system.h"
#include "base/state_reset.h"

namespace {

// The timer thread reads a slot while the main thread may replace it, so both fields are
// atomics; a tick sees either the old routine or the new one, never half of one.
struct TimerSlot {
  std::atomic<std::uint32_t> id{0};
  std::atomic<TickRoutine> routine{nullptr};
};

std::array<TimerSlot, kTimerSlots> gSlots;

bool Accepted(int slot) { return slot >= 0 && slot <= kLastUsableSlot; }

}  // namespace

std::uint32_t SetTimerResolution() {
  midisys::TimeCaps caps;
  if (midisys::TimeGetDevCaps(&caps) != midisys::kNoError) return 0;
  if (midisys::TimeBeginPeriod(caps.periodMin) != midisys::kNoError) return 0;
  return caps.periodMin;
}

std::uint32_t StartTimer(int slot, std::uint32_t periodMs, TickRoutine routine) {
  if (!Accepted(slot)) return 0;
  TimerSlot& s = gSlots[static_cast<std::size_t>(slot)];
  // Killing from the main thread waits for the old timer's tick, so none of its ticks is left.
  if (std::uint32_t old = s.id.load(); old != 0) midisys::TimeKillEvent(old);
  s.id = 0;
  s.routine = routine;
  std::uint32_t id = midisys::TimeSetEvent(periodMs, 0, TimerDispatch, static_cast<std::uintptr_t>(slot),
                                           midisys::kTimePeriodic);
  // The first tick may already have stored it (see TimerDispatch).
  std::uint32_t none = 0;
  s.id.compare_exchange_strong(none, id);
  return id;
}

int StopTimer(int slot) {
  if (!Accepted(slot)) return 1;
  // The killed id stays in the slot; killing it again later is rejected harmlessly.
  if (std::uint32_t id = gSlots[static_cast<std::size_t>(slot)].id.load(); id != 0) midisys::TimeKillEvent(id);
  return 0;
}

void TimerDispatch(std::uint32_t timerId, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
  if (user >= gSlots.size()) return;
  TimerSlot& s = gSlots[user];
  // A tick can come before StartTimer has stored the new id; a routine that stops its own
  // slot on that tick must find the id to kill.
  std::uint32_t none = 0;
  s.id.compare_exchange_strong(none, timerId);
  if (TickRoutine routine = s.routine.load()) routine();
}

std::uint32_t TimerSlotId(int slot) {
  return slot >= 0 && slot < kTimerSlots ? gSlots[static_cast<std::size_t>(slot)].id.load() : 0;
}

void ResetTimerSlots() {
  for (auto& s : gSlots) {
    if (std::uint32_t id = s.id.load(); id != 0) midisys::TimeKillEvent(id);
    s.id = 0;
    s.routine = nullptr;
  }
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kTimerSlots, &ResetTimerSlots);
}  // namespace
