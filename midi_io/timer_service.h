#pragma once
// The table of 16 timer slots over the system layer's periodic 1 ms timer.
// StartTimer runs on the main thread; StopTimer on the main thread or, for its own slot,
// inside a tick routine (it must not wait for the timer thread then).

#include <cstdint>

using TickRoutine = void (*)();

std::uint32_t SetTimerResolution();
std::uint32_t StartTimer(int slot, std::uint32_t periodMs, TickRoutine routine);
int StopTimer(int slot);
void TimerDispatch(std::uint32_t timerId, std::uint32_t msg, std::uintptr_t user, std::uintptr_t, std::uintptr_t);
