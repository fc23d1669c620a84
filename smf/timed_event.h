#pragma once
#include <cstdint>
#include <vector>

namespace smf {

// One channel event of an event list, at its absolute time in ticks.
struct TimedMidiEvent {
  std::int32_t time;
  std::uint8_t status;  // 0x80..0xEF
  std::uint8_t data1;
  std::uint8_t data2;  // 0 for program change and channel pressure
};
static_assert(sizeof(TimedMidiEvent) == 8);

using EventList = std::vector<TimedMidiEvent>;

}  // namespace smf
