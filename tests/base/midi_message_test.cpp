/*
 * Checks how MIDI channel messages are built and packed. The makers cut channel and data down to
 * the bits the wire format allows; each result is compared as the bytes to send and as one packed
 * word, and its kind and channel are read back. The mask helpers are tested on their own, while
 * ShortMessageWord is held to the opposite rule and packs its bytes unmasked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/midi_message.h"

namespace {

using Bytes = std::vector<int>;

// Cuts what Bytes() returns to its first Size() entries, so a program change compares as two
// bytes, with no trailing filler.
Bytes WireBytes(const midi::Message& m) {
  const auto all = m.Bytes();
  return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(m.Size()));
}

TEST(MidiMessage, EachMakerGivesItsBytesWithChannelAndDataMasked) {
  struct Case {
    const char* what;
    midi::Message message;
    Bytes bytes;
    // Status in the low byte, first data byte above it, second on top: 0x90, 60, 100 gives
    // 0x643C90.
    std::uint32_t word;
  } cases[] = {
      {"note on", midi::NoteOn(0, 60, 100), {0x90, 60, 100}, 0x643C90u},
      {"note on, top channel and data", midi::NoteOn(15, 127, 127), {0x9F, 127, 127}, 0x7F7F9Fu},
      {"note off with velocity 0", midi::NoteOff(3, 64), {0x83, 64, 0}, 0x004083u},
      {"note off with a velocity", midi::NoteOff(3, 64, 40), {0x83, 64, 40}, 0x284083u},
      {"controller", midi::ControlChange(9, 7, 100), {0xB9, 7, 100}, 0x6407B9u},
      {"program change: one data byte", midi::ProgramChange(5, 127), {0xC5, 127}, 0x7FC5u},
      // Channel 16 and beyond keep their low four bits, data their low seven: a status byte
      // inside a message would end it.
      {"channel 16 is channel 0", midi::NoteOn(16, 60, 100), {0x90, 60, 100}, 0x643C90u},
      {"channel 18 is channel 2", midi::ControlChange(18, 0, 1), {0xB2, 0, 1}, 0x0100B2u},
      {"a negative channel", midi::ProgramChange(-1, 0), {0xCF, 0}, 0xCFu},
      {"data 128 is 0", midi::ControlChange(0, 128, 128), {0xB0, 0, 0}, 0xB0u},
      {"data 255 is 127", midi::NoteOn(0, 255, 200), {0x90, 127, 72}, 0x487F90u},
      {"a negative program", midi::ProgramChange(0, -1), {0xC0, 127}, 0x7FC0u},
      {"a number beyond 32 bits",
       midi::ControlChange(0x100000001, 0x100000080, 0x1000000FF),
       {0xB1, 0, 127},
       0x7F00B1u},
      {"the kind's low bits are no channel", midi::ChannelMessage(0xB7, 2, 1, 2), {0xB2, 1, 2}, 0x0201B2u},
      {"channel pressure: one data byte", midi::ChannelMessage(midi::kChannelPressure, 1, 90), {0xD1, 90}, 0x5AD1u},
      {"poly pressure", midi::ChannelMessage(midi::kPolyPressure, 1, 60, 90), {0xA1, 60, 90}, 0x5A3CA1u},
      {"pitch wheel, least significant byte first",
       midi::ChannelMessage(midi::kPitchWheel, 0, 0, 64),
       {0xE0, 0, 64},
       0x4000E0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WireBytes(c.message), c.bytes);
    EXPECT_EQ(c.message.Word(), c.word);
    // Taken from the expected status byte, not the maker's argument, because channel 18 has to
    // read back as 2.
    EXPECT_EQ(c.message.Channel(), c.bytes[0] & 0x0F);
    EXPECT_EQ(c.message.Kind(), c.bytes[0] & 0xF0);
  }
}

// Controllers 101 and 100 select a registered number, 99 and 98 an unregistered one. Controller 6
// then sets whichever is selected, so it must come last.
TEST(MidiMessage, ParameterChangeSelectsTheNumberThenEntersTheValue) {
  struct Case {
    const char* what;
    bool registered;
    int channel, msb, lsb, value;
    std::vector<Bytes> bytes;
  } cases[] = {
      {"RPN 0,0 (pitch bend range)", true, 0, 0, 0, 2, {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}}},
      {"NRPN 1,8", false, 3, 1, 8, 64, {{0xB3, 99, 1}, {0xB3, 98, 8}, {0xB3, 6, 64}}},
      {"masked like every message", false, 17, 128, 129, 130, {{0xB1, 99, 0}, {0xB1, 98, 1}, {0xB1, 6, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> bytes;
    for (const midi::Message& m : midi::ParameterChange(c.registered, c.channel, c.msb, c.lsb, c.value))
      bytes.push_back(WireBytes(m));
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(MidiMessage, StatusAndDataHelpersKeepTheirBits) {
  // 16 shows the two masks apart: its low four bits are 0, its low seven still 16. In -1 every bit
  // is set, giving 15 and 127.
  struct Case {
    std::int64_t value;
    int channel;
    int data;
  } cases[] = {{0, 0, 0}, {15, 15, 15}, {16, 0, 16}, {127, 15, 127}, {128, 0, 0}, {255, 15, 127}, {-1, 15, 127}};
  for (const Case& c : cases) {
    EXPECT_EQ(midi::ChannelBits(c.value), c.channel) << c.value;
    EXPECT_EQ(midi::DataByte(c.value), c.data) << c.value;
  }
  EXPECT_EQ(midi::Status(midi::kNoteOn, 18), 0x92);
  EXPECT_EQ(midi::KindOf(0xE5), midi::kPitchWheel);
  EXPECT_EQ(midi::ChannelOf(0xE5), 5);
}

TEST(ShortWord, PacksStatusAndBothDataBytesAsGiven) {
  // Bytes read from a file go out as they are: the word masks nothing.
  EXPECT_EQ(ShortMessageWord(0x90, 0x3C, 0x64), 0x643C90u);
  EXPECT_EQ(ShortMessageWord(0xC5, 0x7F, 0), 0x7FC5u);
  // A maker would cut these data bytes to 0x7F; here all 24 bits survive.
  EXPECT_EQ(ShortMessageWord(0xFF, 0xFF, 0xFF), 0xFFFFFFu);
}

}  // namespace
