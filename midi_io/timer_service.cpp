#include "midi_io/timer_service.h"

// Placeholder until the timer service lands.
std::uint32_t SetTimerResolution() { return 0; }
std::uint32_t StartTimer(int, std::uint32_t, TickRoutine) { return 0; }
int StopTimer(int slot) { return slot >= 0 && slot <= 14 ? 0 : 1; }
void TimerDispatch(std::uint32_t, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}
