#pragma once
// The table of 16 timer slots over the system layer's periodic 1 ms timer.
// StartTimer runs on the main thread; StopTimer on the main thread or, for its own slot,
// inside a tick routine (it must not wait for the timer thread then).

#include <cstdint>

using TickRoutine = void (*)();

constexpr int kTimerSlots = 16;
// Slots 0 to 14 are accepted; the table's last entry is never used.
constexpr int kLastUsableSlot = 14;

// The period requested (the finest the system offers), 0 when that failed.
std::uint32_t SetTimerResolution();
// The new timer id; 0 when the slot is refused or no timer was created.
std::uint32_t StartTimer(int slot, std::uint32_t periodMs, TickRoutine routine);
// 0 when the slot was accepted, 1 when refused.
int StopTimer(int slot);
void TimerDispatch(std::uint32_t timerId, std::uint32_t msg, std::uintptr_t user, std::uintptr_t, std::uintptr_t);

// The id a slot holds (a killed id stays until the next start); 0 for refused slots.
std::uint32_t TimerSlotId(int slot);
// Ends every slot's timer and empties the table (tests and shutdown).
void ResetTimerSlots();
