#pragma once
// Channel messages as the program sends and writes them. A status byte is a kind (its high
// four bits) with a channel's low four bits; a data byte is a number's low seven bits, since
// a byte of 0x80 or more inside a message would end it. The makers mask here, once.
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/controllers.h"

// The packed form the system layer's short-message calls take: the status in the low byte,
// then the first and the second data byte, each as given.
constexpr std::uint32_t ShortMessageWord(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return std::uint32_t(status) + std::uint32_t(data1) * 256u + std::uint32_t(data2) * 65536u;
}

namespace midi {

// The kinds: the high four bits of a channel status.
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kPolyPressure = 0xA0;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchWheel = 0xE0;

constexpr std::uint8_t DataByte(std::int64_t value) { return static_cast<std::uint8_t>(value & 0x7F); }
constexpr int ChannelBits(std::int64_t channel) { return static_cast<int>(channel & 0x0F); }
constexpr std::uint8_t Status(std::uint8_t kind, std::int64_t channel) {
  return static_cast<std::uint8_t>((kind & 0xF0) | ChannelBits(channel));
}
constexpr std::uint8_t KindOf(std::uint8_t status) { return static_cast<std::uint8_t>(status & 0xF0); }
constexpr int ChannelOf(std::uint8_t status) { return status & 0x0F; }

struct Message {
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;  // 0 for a program change and channel pressure

  constexpr std::uint8_t Kind() const { return KindOf(status); }
  constexpr int Channel() const { return ChannelOf(status); }
  // Bytes on the wire: a program change and channel pressure have one data byte.
  constexpr std::size_t Size() const { return Kind() == kProgramChange || Kind() == kChannelPressure ? 2 : 3; }
  // All three bytes; the first Size() of them go out.
  constexpr std::array<std::uint8_t, 3> Bytes() const { return {status, data1, data2}; }
  constexpr std::uint32_t Word() const { return ShortMessageWord(status, data1, data2); }
  constexpr bool operator==(const Message&) const = default;
};

constexpr Message ChannelMessage(std::uint8_t kind, std::int64_t channel, std::int64_t data1, std::int64_t data2 = 0) {
  return {Status(kind, channel), DataByte(data1), DataByte(data2)};
}
constexpr Message NoteOn(std::int64_t channel, std::int64_t note, std::int64_t velocity) {
  return ChannelMessage(kNoteOn, channel, note, velocity);
}
constexpr Message NoteOff(std::int64_t channel, std::int64_t note, std::int64_t velocity = 0) {
  return ChannelMessage(kNoteOff, channel, note, velocity);
}
constexpr Message ControlChange(std::int64_t channel, std::int64_t controller, std::int64_t value) {
  return ChannelMessage(kControlChange, channel, controller, value);
}
constexpr Message ProgramChange(std::int64_t channel, std::int64_t program) {
  return ChannelMessage(kProgramChange, channel, program);
}

// A registered (RPN) or non-registered (NRPN) parameter set in the order instruments expect:
// the parameter number's MSB, its LSB, then the data entry MSB.
constexpr std::array<Message, 3> ParameterChange(bool registered, std::int64_t channel, std::int64_t numberMsb,
                                                 std::int64_t numberLsb, std::int64_t value) {
  return {ControlChange(channel, registered ? controller::kRpnMsb : controller::kNrpnMsb, numberMsb),
          ControlChange(channel, registered ? controller::kRpnLsb : controller::kNrpnLsb, numberLsb),
          ControlChange(channel, controller::kDataEntryMsb, value)};
}

}  // namespace midi
