/*
 * Runs DecodeRecordLine over a table of record lines under three sets of rules and compares the
 * kind, channel, MIDI messages and texts it finds. MessagesOf turns the decoded messages into
 * plain lists of numbers, so a table row can state them directly and a mismatch prints readably.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/selection.h"
#include "records/record_line.h"

using namespace records;

namespace {

using Messages = std::vector<std::vector<int>>;

// Takes the first `messageCount` entries and cuts each to its Size(), so unused entries or bytes
// do not enter the comparison.
Messages MessagesOf(const DecodedRecordLine& d) {
  Messages m;
  for (std::size_t i = 0; i < d.messageCount; ++i) {
    const auto bytes = d.messages[i].Bytes();
    m.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(d.messages[i].Size()));
  }
  return m;
}

TEST(RecordLine, EveryKindDecodesIntoItsMessagesAndNames) {
  RecordLineRules plain;
  RecordLineRules bank;
  bank.sendMsbLsb = true;
  RecordLineRules player;  // "Send MSB LSB", "Zero Based Prg" and "Send On Chn" on channel 18
  player.sendMsbLsb = true;
  // Subtracted from the program number and from nothing else: program 5 is sent as 4, while the
  // values of the Pitch line stay unchanged.
  player.programOffset = 1;
  // Replaces the channel in the line and keeps its low four bits, so 18 becomes 2 and the first
  // Harp line goes out as C2 instead of C3.
  player.channel = 18;
  struct Case {
    const char* line;
    RecordLineRules rules;
    int kind;
    int channel;
    Messages messages;
    std::string name;
    // The sysex text stays as written in the line; it does not become an entry in `messages`.
    std::string data;
    // For ports and sysex files, the rest of the line after the fixed fields. Semicolons inside it
    // are kept and the closing one is dropped, as in "Synth; Part A".
    std::string tail;
  } cases[] = {
      {"1;3;5;Harp;", plain, 1, 3, {{0xC3, 5}}, "Harp", "", ""},
      {"1;3;5;Harp;", player, 1, 2, {{0xC2, 4}}, "Harp", "", ""},
      // Program 0 minus the offset wraps to 127, a value above 127 keeps its low seven bits.
      {"1;0;0;Harp;", player, 1, 2, {{0xC2, 127}}, "Harp", "", ""},
      {"1;0;200;Harp;", plain, 1, 0, {{0xC0, 72}}, "Harp", "", ""},
      {"2;1;8;9;Organ;", plain, 2, 1, {{0xC1, 9}}, "Organ", "", ""},
      {"2;1;8;9;Organ;", bank, 2, 1, {{0xB1, 0, 8}, {0xC1, 9}}, "Organ", "", ""},
      {"3;1;8;9;Organ;", bank, 3, 1, {{0xB1, 32, 8}, {0xC1, 9}}, "Organ", "", ""},
      {"4;17;121;1;5;Piano;Pf;", bank, 4, 1, {{0xB1, 0, 121}, {0xB1, 32, 1}, {0xC1, 5}}, "Piano", "", ""},
      {"4;17;121;1;5;Piano;Pf;", plain, 4, 1, {{0xC1, 5}}, "Piano", "", ""},
      {"10;2;7;100;Volume;", plain, 10, 2, {{0xB2, 7, 100}}, "Volume", "", ""},
      {"20;2;0;1;64;Fine Tune;", plain, 20, 2, {{0xB2, 101, 0}, {0xB2, 100, 1}, {0xB2, 6, 64}}, "Fine Tune", "", ""},
      {"30;2;1;8;$40;Vibrato;", plain, 30, 2, {{0xB2, 99, 1}, {0xB2, 98, 8}, {0xB2, 6, 64}}, "Vibrato", "", ""},
      {"40;2;24;60;10;Pitch;", player, 40, 2, {{0xB2, 99, 24}, {0xB2, 98, 60}, {0xB2, 6, 10}}, "Pitch", "", ""},
      {"50;GM On;F0 7E 7F 09 01 F7;", player, 50, 2, {}, "GM On", "F0 7E 7F 09 01 F7", ""},
      {"150;2;0;0;0;Synth; Part A;", plain, 150, 2, {}, "", "", "Synth; Part A"},
      {"200;0;0;0;0;Keys;", plain, 200, 0, {}, "", "", "Keys"},
      {"300;/a;b/x.syx;", plain, 300, 0, {}, "", "", "/a;b/x.syx"},
      // Too few fields read as empty ones; unknown kinds and empty lines stand for nothing.
      {"10;;", plain, 10, 0, {{0xB0, 0, 0}}, "", "", ""},
      {"7;1;2;3;", plain, 7, 1, {}, "", "", ""},
      {"", plain, selection::kNone, 0, {}, "", "", ""},
  };
  for (const Case& c : cases) {
    const DecodedRecordLine d = DecodeRecordLine(c.line, c.rules);
    EXPECT_EQ(d.kind, c.kind) << c.line;
    EXPECT_EQ(d.channel, c.channel) << c.line;
    EXPECT_EQ(MessagesOf(d), c.messages) << c.line;
    // HasChannel follows the messages, not the channel number: the GM On line reports channel 2
    // but has no channel message, so it must be false.
    EXPECT_EQ(d.HasChannel(), !c.messages.empty()) << c.line;
    EXPECT_EQ(d.Name(), c.name) << c.line;
    EXPECT_EQ(d.SysexData(), c.data) << c.line;
    EXPECT_EQ(d.tail, c.tail) << c.line;
  }
}

}  // namespace
