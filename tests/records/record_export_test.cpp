/*
 * Checks how a record, a list of semicolon-separated text lines, becomes a one-track MIDI file.
 * Header and File wrap hand-written events in the chunk headers, a first delta and End of Track,
 * and the cases compare that with BuildRecordExport in memory and with the file ExportRecord puts
 * on disk. Outside readers and the project's own reader then parse the output, which can show a
 * mistake that the expected bytes share with the builder. Export settings live in the global
 * gVoice, so the fixture resets the program state before and after its tests and gives them a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "base/file_io.h"
#include "base/shell_state.h"
#include "records/record_export.h"
#include "records/records.h"
#include "smf/midi_file_reader.h"
#include "support/midi_readers.h"

using namespace records;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

// Fills the 22 bytes before the track data: an MThd chunk with a six-byte body (format 0, one
// track, 0x01E0 = 480 ticks per quarter note), then the MTrk tag and its length. `trackLength`
// must count everything after these 22 bytes.
Bytes Header(std::uint32_t trackLength) {
  Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  // MIDI files store numbers with the highest byte first, so a length of 22 becomes 00 00 00 16.
  for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(trackLength >> shift));
  return b;
}

// The file around `events` (each already followed by its delta).
Bytes File(const Bytes& events) {
  // The length covers the first delta (1 byte), the events and End of Track (3 bytes). The
  // Harpsichord case has 18 event bytes, so 1 + 18 + 3 = 22.
  Bytes b = Header(static_cast<std::uint32_t>(1 + events.size() + 3));
  // Because the events carry their delta behind them, one delta of 64 ticks has to come first, and
  // the delta after the last event serves End of Track. With no events at all, End of Track
  // therefore falls on tick 64.
  b.push_back(0x40);
  b.insert(b.end(), events.begin(), events.end());
  b.insert(b.end(), {0xFF, 0x2F, 0x00});
  return b;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

OvkRecord Of(Texts lines) {
  OvkRecord record;
  record.lines = std::move(lines);
  return record;
}

struct RecordExportTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    ResetProgramState();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and `dir` is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "ovk-export-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    ResetProgramState();
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Writes the export of `record` and has both outside readers read it.
  std::string Exported(const OvkRecord& record, bool sendMsbLsb, const std::string& name) const {
    // The parameter is const, so a local copy goes to ExportRecord and the caller's record stays
    // as it was.
    OvkRecord copy = record;
    // ExportRecord has no parameter for this switch, unlike BuildRecordExport, so it is set
    // through the global state.
    gVoice.sendMsbLsb = sendMsbLsb;
    std::string reason;
    const std::string path = dir + name + ".mid";
    // ASSERT_TRUE would not compile in a function that returns a value. After a failure the path
    // is still returned, and the caller's own checks go on from there.
    EXPECT_TRUE(ExportRecord(copy, path, reason)) << reason;
    return path;
  }
};

// The cases sit on the borders where a quantity grows by a byte: 0x7F is the last to fit in one,
// 0x3FFF in two, and 0x0FFFFFFF fills four. For 0x2000 the upper seven bits are 0x40, which with
// the continuation bit gives C0, and the lower seven are 0.
TEST(RecordExportHelpers, VariableLengthQuantities) {
  const struct {
    std::uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {0x40, {0x40}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x2000, {0xC0, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes buffer = {0xAA};
    // The write starts at index 1, the end of the buffer, so the buffer has to grow. The result is
    // the position after the last byte written, not the number of bytes.
    EXPECT_EQ(WriteVarLen(buffer, 1, c.value), 1 + c.bytes.size());
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end()), c.bytes);
  }
  // Written over bytes that are there already.
  Bytes buffer = {1, 2, 3, 4};
  // Two bytes from index 1 replace the 2 and the 3 and end at 3, while the 4 behind them stays and
  // the size does not change.
  EXPECT_EQ(WriteVarLen(buffer, 1, 0x80), 3u);
  EXPECT_EQ(buffer, (Bytes{1, 0x81, 0x00, 4}));
  EXPECT_EQ(BigEndian32(0x00000016), (std::array<std::uint8_t, 4>{0, 0, 0, 0x16}));
  EXPECT_EQ(BigEndian32(0x12345678), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(BigEndian16(480), (std::array<std::uint8_t, 2>{0x01, 0xE0}));
}

// The length after F0 counts the remaining bytes including F7, so five bytes after F0 give 05. A
// missing F7 is accepted and not added, but a byte above 7F before the end, or an F7 in the
// middle, makes the whole text invalid and the result empty.
TEST(RecordExportHelpers, SysexEvents) {
  const struct {
    const char* text;
    Bytes event;
  } cases[] = {
      {"F0 7E 7F 09 01 F7", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      // A byte after F0 that equals the length of the rest is data all the same: a
      // manufacturer's ID (07) or a message that begins with 05.
      {"F0 05 7E 7F 09 01 F7", {0xF0, 0x06, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"F0 07 01 02 03 04 05 06 F7", {0xF0, 0x08, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7}},
      {"F0 00 F7", {0xF0, 0x02, 0x00, 0xF7}},
      {"F0 01 F7", {0xF0, 0x02, 0x01, 0xF7}},
      {"F07E7F0901F7", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"F0 F7", {0xF0, 0x01, 0xF7}},
      {"F0 43 10", {0xF0, 0x02, 0x43, 0x10}},
      // Not a system-exclusive message: no event.
      {"7E 7F 09 01 F7", {}},
      {"F0", {}},
      {"", {}},
      {"F0 43 90 10 F7", {}},
      {"F0 01 F7 02 F7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SysexEventBytes(c.text), c.event);
  }
  // 200 data bytes: a two-byte length.
  std::string text = "F0";
  // 199 data bytes and the closing F7 make a length of 200 = 1 * 128 + 72, written as 81 48. With
  // F0 and the two length bytes the event has 203 bytes.
  for (int i = 0; i < 199; ++i) text += " 11";
  text += " F7";
  const Bytes event = SysexEventBytes(text);
  ASSERT_EQ(event.size(), 203u);
  EXPECT_EQ(Bytes(event.begin(), event.begin() + 4), (Bytes{0xF0, 0x81, 0x48, 0x11}));
}

// The cases worth showing, byte for byte.
TEST_F(RecordExportTest, EveryKindWritesItsEvents) {
  struct Case {
    // Serves as the trace label and as the file name under `dir`, so it must not contain a slash.
    const char* name;
    Texts lines;
    bool msbLsb;
    // Holds the track data without the first delta and End of Track, which File adds.
    Bytes events;
    Texts read;  // what midicsv and mido find
  };
  const Bytes harpsichord = Concat({{0xC0, 0x05, 0x40, 0xFF, 0x04, 0x0B}, Text("Harpsichord"), {0x40}});
  // A sysex line gives three events: the message, then its name as a text event (type 1) and again
  // as an instrument name (type 4).
  const Bytes reset = Concat({{0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x40, 0xFF, 0x01, 0x05},
                              Text("Reset"),
                              {0x40, 0xFF, 0x04, 0x05},
                              Text("Reset"),
                              {0x40}});
  // Times grow by 64 per event, the delta 0x40. The sysex bytes are listed in decimal without F0,
  // the length and F7, so 7E 7F 09 01 reads as 126 127 9 1.
  const Texts resetRead = {"64 sysex 126 127 9 1", "128 meta 1 Reset", "192 meta 4 Reset", "256 end"};
  // Controller, RPN and NRPN lines drop their names, and an empty name writes no name event. In
  // the out-of-range case, channel 19 keeps its low four bits (3, status B3), while 135 and 300
  // keep seven (7 and 44, or 0x2C); $1F is hexadecimal and gives channel 15. In the Latin-1 case é
  // shrinks from two bytes to E9 and a character outside the set becomes a question mark, so the
  // name's length is 6.
  const Case cases[] = {
      {"Harpsichord", {"1;0;5;Harpsichord;"}, false, harpsichord, {"64 pc 0 5", "128 meta 4 Harpsichord", "192 end"}},
      {"Reset with its length inserted", {"50;Reset;F0 7E 7F 09 01 F7;"}, false, reset, resetRead},
      {"Mfr Seven: the manufacturer byte stays data",
       {"50;Mfr Seven;F0 07 01 02 03 04 05 06 F7;"},
       false,
       Concat({{0xF0, 0x08, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7, 0x40, 0xFF, 0x01, 0x09},
               Text("Mfr Seven"),
               {0x40, 0xFF, 0x04, 0x09},
               Text("Mfr Seven"),
               {0x40}}),
       {"64 sysex 7 1 2 3 4 5 6", "128 meta 1 Mfr Seven", "192 meta 4 Mfr Seven", "256 end"}},
      {"a first byte equal to the length",
       {"50;Reset;F0 05 7E 7F 09 01 F7;"},
       false,
       Concat({{0xF0, 0x06, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x40, 0xFF, 0x01, 0x05},
               Text("Reset"),
               {0x40, 0xFF, 0x04, 0x05},
               Text("Reset"),
               {0x40}}),
       {"64 sysex 5 126 127 9 1", "128 meta 1 Reset", "192 meta 4 Reset", "256 end"}},
      {"Volume, no name", {"10;3;7;100;Volume;"}, false, {0xB3, 0x07, 0x64, 0x40}, {"64 cc 3 7 100", "128 end"}},
      {"MSB LSB voice",
       {"4;0;121;1;5;Piano;Pf;"},
       true,
       Concat({{0xB0, 0x00, 0x79, 0x40, 0xB0, 0x20, 0x01, 0x40, 0xC0, 0x05, 0x40, 0xFF, 0x04, 0x05},
               Text("Piano"),
               {0x40}}),
       {"64 cc 0 0 121", "128 cc 0 32 1", "192 pc 0 5", "256 meta 4 Piano", "320 end"}},
      {"MSB LSB voice, toggle up",
       {"4;0;121;1;5;Piano;"},
       false,
       Concat({{0xC0, 0x05, 0x40, 0xFF, 0x04, 0x05}, Text("Piano"), {0x40}}),
       {"64 pc 0 5", "128 meta 4 Piano", "192 end"}},
      {"MSB and LSB voices",
       {"2;1;8;4;Strings;", "3;2;1;10;;"},
       true,
       Concat({{0xB1, 0x00, 0x08, 0x40, 0xC1, 0x04, 0x40, 0xFF, 0x04, 0x07},
               Text("Strings"),
               {0x40, 0xB2, 0x20, 0x01, 0x40, 0xC2, 0x0A, 0x40}}),
       {"64 cc 1 0 8", "128 pc 1 4", "192 meta 4 Strings", "256 cc 2 32 1", "320 pc 2 10", "384 end"}},
      {"RPN and NRPN",
       {"20;0;0;0;2;Range;", "30;15;1;8;64;Vibrato;", "40;0;24;36;90;Kick;"},
       false,
       {0xB0, 0x65, 0x00, 0x40, 0xB0, 0x64, 0x00, 0x40, 0xB0, 0x06, 0x02, 0x40, 0xBF, 0x63, 0x01, 0x40, 0xBF, 0x62,
        0x08, 0x40, 0xBF, 0x06, 0x40, 0x40, 0xB0, 0x63, 0x18, 0x40, 0xB0, 0x62, 0x24, 0x40, 0xB0, 0x06, 0x5A, 0x40},
       {"64 cc 0 101 0", "128 cc 0 100 0", "192 cc 0 6 2", "256 cc 15 99 1", "320 cc 15 98 8", "384 cc 15 6 64",
        "448 cc 0 99 24", "512 cc 0 98 36", "576 cc 0 6 90", "640 end"}},
      {"ports",
       {"150;2;0;0;0;Synth Out;", "200;0;0;0;0;;"},
       false,
       Concat({{0xFF, 0x09, 0x09}, Text("Synth Out"), {0x40}}),
       {"64 meta 9 Synth Out", "128 end"}},
      // Sysex files, empty, unknown and broken lines add nothing, not even a delta.
      {"lines without events", {"300;/a.syx;", "", "77;1;2;", "-1;", "x"}, false, {}, {"64 end"}},
      // A sysex text that is no message keeps its names.
      {"not a sysex message",
       {"50;Odd;7E 01 F7;"},
       false,
       Concat({{0xFF, 0x01, 0x03}, Text("Odd"), {0x40, 0xFF, 0x04, 0x03}, Text("Odd"), {0x40}}),
       {"64 meta 1 Odd", "128 meta 4 Odd", "192 end"}},
      // Seven-bit data and a four-bit channel, whatever the line holds; "Zero Based Prg" is
      // not applied.
      {"out of range numbers",
       {"10;19;135;300;;", "1;$1F;128;;"},
       false,
       {0xB3, 0x07, 0x2C, 0x40, 0xCF, 0x00, 0x40},
       {"64 cc 3 7 44", "128 pc 15 0", "192 end"}},
      {"Latin-1 names",
       {"1;0;0;Caf\xC3\xA9 \xE6\x97\xA5;"},
       false,
       Concat({{0xC0, 0x00, 0x40, 0xFF, 0x04, 0x06}, Bytes{'C', 'a', 'f', 0xE9, ' ', '?'}, {0x40}}),
       {"64 pc 0 0", "128 meta 4 Caf\xC3\xA9 ?", "192 end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildRecordExport(Of(c.lines), c.msbLsb), File(c.events));
    const std::string path = Exported(Of(c.lines), c.msbLsb, c.name);
    // An unreadable file becomes an empty vector, which can never equal File's result, so it fails
    // the comparison instead of ending the test.
    EXPECT_EQ(ReadWholeFile(path).value_or(Bytes{}), File(c.events));
    midireaders::ExpectBothReaders(path, c.read);
  }
}

TEST_F(RecordExportTest, TheHarpsichordFileByteForByte) {
  // Spelled out without Header and File, so that an error in those helpers cannot hide here. The
  // track length 0x16 is 22, the number of bytes from the first 0x40 to the end.
  const Bytes expected = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0xE0, 0x4D,
                          0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x16, 0x40, 0xC0, 0x05, 0x40, 0xFF, 0x04, 0x0B, 'H',
                          'a',  'r',  'p',  's',  'i',  'c',  'h',  'o',  'r',  'd',  0x40, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(BuildRecordExport(Of({"1;0;5;Harpsichord;"}), false), expected);
}

// A name of 128 characters or more needs a two-byte length.
TEST_F(RecordExportTest, LongNamesHaveVariableLengths) {
  const std::string name(200, 'n');
  const OvkRecord record = Of({"1;0;5;" + name + ";", "50;" + name + ";F0 7E 7F 09 01 F7;"});
  const Bytes file = BuildRecordExport(record, false);
  // The length 200 is written as 81 48, directly followed by the name.
  const Bytes head = {0xC0, 0x05, 0x40, 0xFF, 0x04, 0x81, 0x48, 'n'};
  EXPECT_TRUE(std::search(file.begin(), file.end(), head.begin(), head.end()) != file.end());
  const std::string path = Exported(record, false, "long");
  midireaders::ExpectBothReaders(path, {"64 pc 0 5", "128 meta 4 " + name, "192 sysex 126 127 9 1",
                                        "256 meta 1 " + name, "320 meta 4 " + name, "384 end"});
}

// Our own reader takes every export whole: one track that ends with End of Track.
TEST_F(RecordExportTest, OurReaderReadsTheExportToItsEnd) {
  const OvkRecord record = Of({"4;0;121;1;5;Piano;", "10;3;7;100;Volume;", "50;Reset;F0 7E 7F 09 01 F7;",
                               "150;1;0;0;0;Out;", "20;0;0;0;2;Range;"});
  // With the bank switch on, the Piano line gives three channel messages, Volume one and Range
  // three. These are the seven events expected below; the sysex and the name events are not among
  // them.
  const Bytes file = BuildRecordExport(record, true);
  smf::EventList events;
  const smf::MidiFileRead read = smf::ReadMidiData(file, events, nullptr);
  ASSERT_EQ(read.tracks.size(), 1u);
  // The 22 bytes are the 14 of the MThd chunk and the 8 of the MTrk tag and length.
  EXPECT_EQ(read.tracks[0].length, file.size() - 22);
  EXPECT_EQ(read.timing.division, 480);
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events.front().time, 64);
  EXPECT_EQ(events.back().status, 0xB0);
  EXPECT_EQ(events.back().data1, 6);
}

TEST_F(RecordExportTest, AFailedWriteLeavesTheOldFile) {
  OvkRecord record = Of({"1;0;5;Harpsichord;"});
  std::string reason;
  // The parent folders do not exist, so the file cannot be created.
  EXPECT_FALSE(ExportRecord(record, dir + "no/folder/x.mid", reason));
  EXPECT_FALSE(reason.empty());
  // A folder that is not empty occupies the target name, so a file cannot take its place. The
  // folder inside must survive the attempt.
  fs::create_directories(dir + "taken.mid/inside");
  // Cleared so that the text from the first failure cannot satisfy the second check.
  reason.clear();
  EXPECT_FALSE(ExportRecord(record, dir + "taken.mid", reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(fs::is_directory(dir + "taken.mid/inside"));
}

// The record name wins over the combo text, which is used when the name is empty. Folders and an
// .ovk ending in either case are removed, but other endings stay, so "v1.2" is kept whole.
TEST_F(RecordExportTest, TheFileIsNamedAfterTheRecord) {
  const struct {
    const char* recordName;
    const char* comboText;
    const char* shown;
  } cases[] = {
      {"Session", "other", "Session"},     {"/records/Take 2.ovk", "other", "Take 2"},
      {"/records/Mixed.OVK", "", "Mixed"}, {"v1.2", "", "v1.2"},
      {"", "Combo Text", "Combo Text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recordName);
    gVoice.recordName = c.recordName;
    gVoice.recordComboText = c.comboText;
    EXPECT_EQ(RecordDisplayName(), c.shown);
  }
}

}  // namespace
