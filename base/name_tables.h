#pragma once
// Readable names for MIDI numbers: notes, General MIDI programs, controllers, and the
// 14-bit value of two data bytes. Pure functions; any thread.
#include <cstdint>
#include <string>
#include <string_view>

// "C-2" for 0, "C3" for 60, "G8" for 127; values above 127 continue the rule.
std::string NoteName(int note);
// The General MIDI name of key (program + offset) mod 256, for keys 1 to 128; empty otherwise.
// Program changes pass their 0-based program with offset 1.
std::string_view GmProgramName(std::uint8_t program, std::uint8_t offset);
// "Undefined Controller" for numbers without a name, 128 to 255 included.
std::string_view ControllerName(std::uint8_t controller);
// msb * 128 + lsb, for two 7-bit data bytes.
constexpr std::uint16_t Combine14Bit(std::uint8_t msb, std::uint8_t lsb) {
  return static_cast<std::uint16_t>(msb * 128 + lsb);
}
