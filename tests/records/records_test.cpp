/*
 * Exercises the life of a recorded macro: steps built from the current selection, the text file
 * that holds them, their replay to a MIDI output, and removal through the monitor list. A record
 * is a list of semicolon-separated lines plus the index of its current line. The fixture supplies
 * a scratch folder and helpers that fill the selection, replay lines and render the monitor.
 * Recording and replay share globals (gSelectionKind, gSelectionBytes, gRecord, gVoice, gNotes,
 * gMain), so cases set the toggles and channels they rely on before acting. Monitor lines produced
 * by a replayed line carry its index in the record, which remove mode uses to find its way back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "base/sysex_dumps.h"
#include "midi_io/ports.h"
#include "midi_system/virtual_midi.h"
#include "records/record_line.h"
#include "records/records.h"
#include "support/port_fixture.h"

using namespace records;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

// The port fixture ("Out A" and "Out B" listed) with a folder of the case's own.
struct RecordsTest : PortFixture {
  // Ends in a slash once SetUp has run, so a file name can be appended directly.
  std::string dir;

  void SetUp() override {
    PortFixture::SetUp();
    std::string pattern = (fs::temp_directory_path() / "ovk-records-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the folder, so it needs the
    // writable buffer of a std::string; afterwards `pattern` holds the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    PortFixture::TearDown();
    std::error_code ec;
    // The error_code overload reports a failed removal through `ec` instead of throwing out of the
    // teardown.
    fs::remove_all(dir, ec);
  }
  // Binary mode keeps CR and LF bytes as given. The temporary stream is destroyed at the end of
  // the statement, which flushes and closes the file before the case reads it.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir + name, std::ios::binary) << bytes;
  }
  // The marker text lets a comparison tell a file that could not be read from one that is empty.
  std::string Read(const std::string& name) const {
    auto bytes = ReadWholeFile(dir + name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
  }
  // Makes the last line the current one; an empty list gives -1, meaning no current line.
  static OvkRecord Of(Texts lines) {
    OvkRecord record;
    record.lines = std::move(lines);
    record.current = static_cast<int>(record.lines.size()) - 1;
    return record;
  }
  // Overwrites the selection bytes from index 0 and leaves those past the list as they were, so a
  // shorter list after a longer one needs ClearSelectionBytes first.
  static void Select(int kind, std::initializer_list<int> bytes) {
    gSelectionKind = kind;
    int i = 0;
    for (int b : bytes) gSelectionBytes[i++] = static_cast<std::uint8_t>(b);
  }
  // Plays `lines` on a fresh output "Out A"; the bytes sent.
  static Bytes Played(Texts lines) {
    ClickOutput(0);
    // Both logs are emptied after the click and before the replay, so what opening the port wrote
    // or sent does not count as output of the lines.
    monitor::Clear();
    virtualmidi::ClearSent();
    OvkRecord record = Of(std::move(lines));
    PlayRecord(record);
    return virtualmidi::SentBytes(0);
  }
  // Every monitor line with its item value ("p\ttext", or "\ttext" without one).
  static Texts ValueLines() {
    Texts lines;
    for (std::size_t i = 0; i < monitor::Count(); ++i) {
      std::string value = monitor::IsRecordPosition(i) ? std::to_string(monitor::Value(i)) : "";
      lines.push_back(value + "\t" + std::string(monitor::Text(i)));
    }
    return lines;
  }
};

// ---- recording ----

TEST_F(RecordsTest, EveryKindRecordsItsLineFromTheSelection) {
  // `text` and `extra` are the two strings handed to RecordStep; `line` is the record line
  // expected from them together with the bytes and the sending channel.
  struct Case {
    int kind;
    std::initializer_list<int> bytes;
    const char* text;
    const char* extra;
    const char* line;
  };
  // Voice lines are the kind, the channel and the text, whose numbers are already in it:
  // "5;Harpsichord;" stays 5 although byte 2 is 4. Controllers take their number from byte 5 and
  // their value from byte 2, giving 7;100, while parameter lines take bytes 0 to 2. Sysex, port
  // and file lines have no sending channel; `extra` is the dump for sysex and the port number for
  // ports.
  const Case cases[] = {
      {selection::kPrgVoice, {0, 0, 4}, "5;Harpsichord;", "", "1;3;5;Harpsichord;"},
      {selection::kMsbPrgVoice, {8, 0, 4}, "8;4;Strings;", "", "2;3;8;4;Strings;"},
      {selection::kLsbPrgVoice, {1, 0, 10}, "1;10;Organ;", "", "3;3;1;10;Organ;"},
      {selection::kMsbLsbPrgVoice, {121, 1, 5}, "121;1;5;Piano;Pf;", "", "4;3;121;1;5;Piano;Pf;"},
      {selection::kController, {0, 0, 100, 0, 0, 7}, "Volume", "", "10;3;7;100;Volume;"},
      {selection::kRpn, {0, 0, 2, 101, 100, 6}, "Range", "", "20;3;0;0;2;Range;"},
      {selection::kNrpn, {1, 8, 64, 99, 98, 6}, "Vibrato", "", "30;3;1;8;64;Vibrato;"},
      {selection::kNrpnNoteVariable, {24, 36, 90, 99, 98, 6}, "Kick Level", "", "40;3;24;36;90;Kick Level;"},
      {selection::kSysex, {}, "Reset", "F0 7E 7F 09 01 F7", "50;Reset;F0 7E 7F 09 01 F7;"},
      {selection::kOutputPortOpened, {}, "Synth Out", "2", "150;2;0;0;0;Synth Out;"},
      {selection::kInputPortOpened, {}, "Keys In", "0", "200;0;0;0;0;Keys In;"},
      {selection::kSysexFileLoaded, {}, "/syx/bank 1.syx", "", "300;/syx/bank 1.syx;"},
      // A path that holds a line end stays one line of the file.
      {selection::kSysexFileLoaded, {}, "/syx/a\r\nb.syx", "", "300;/syx/a  b.syx;"},
  };
  // A nonzero channel makes it visible which kinds write it as their second field.
  gNotes.sendingChannel = 3;
  gVoice.recording = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClearRecordSteps();
    ClearSelectionBytes();
    Select(c.kind, c.bytes);
    RecordStep(c.text, c.extra, recordmode::kAdd);
    EXPECT_EQ(gRecord.lines, Texts{c.line});
    EXPECT_EQ(gRecord.current, 0);
    // Recording a port step changes the selection kind to one that has no line of its own, so a
    // further RecordStep with the same selection adds nothing. Other kinds stay selected and can
    // be recorded again.
    const bool portStep = c.kind == selection::kOutputPortOpened || c.kind == selection::kInputPortOpened;
    EXPECT_EQ(gSelectionKind, portStep ? selection::kPortStepRecorded : c.kind);
  }
}

TEST_F(RecordsTest, NothingIsRecordedWhileTheToggleIsUpOrForKindsWithoutALine) {
  // This selection does have a line, so the empty record here is due to the toggle alone; the loop
  // below then turns recording on and varies the kind.
  Select(selection::kController, {0, 0, 100, 0, 0, 7});
  RecordStep("Volume", "", recordmode::kAdd);
  EXPECT_TRUE(gRecord.lines.empty());
  gVoice.recording = true;
  for (int kind : {selection::kNone, selection::kPortStepRecorded, 60, 250}) {
    gSelectionKind = kind;
    RecordStep("x", "y", recordmode::kAdd);
  }
  EXPECT_TRUE(gRecord.lines.empty());
}

// A voice, a controller entry, the first slider let go at three positions, stop: two lines.
TEST_F(RecordsTest, SliderResendsReplaceTheLastLine) {
  gVoice.recording = true;
  Select(selection::kMsbLsbPrgVoice, {121, 1, 5});
  RecordStep("121;1;5;Piano;", "", recordmode::kAdd);
  Select(selection::kController, {0, 0, 100, 0, 0, 7});
  RecordStep("Volume", "", recordmode::kAdd);
  // Byte 2 is the controller value. The re-sends with 20, 64 and 90 each rewrite the line at index
  // 1, so the record ends at 90 and the voice line before it is untouched.
  for (int value : {20, 64, 90}) {
    gSelectionBytes[2] = static_cast<std::uint8_t>(value);
    RecordStep("Volume", "", recordmode::kReplace);
  }
  EXPECT_EQ(gRecord.lines, (Texts{"4;0;121;1;5;Piano;", "10;0;7;90;Volume;"}));
  // Without a current line a re-send adds one.
  ClearRecordSteps();
  RecordStep("Volume", "", recordmode::kReplace);
  EXPECT_EQ(gRecord.lines, Texts{"10;0;7;90;Volume;"});
}

TEST_F(RecordsTest, ANewStepGoesAfterTheCurrentLine) {
  OvkRecord record = Of({"a", "b", "c"});
  // With the current line at 0 the new step lands at index 1 and becomes current. The replace that
  // follows therefore hits "x", not the last line "c".
  record.current = 0;
  AddRecordLine(record, "x", recordmode::kAdd);
  EXPECT_EQ(record.lines, (Texts{"a", "x", "b", "c"}));
  EXPECT_EQ(record.current, 1);
  AddRecordLine(record, "y", recordmode::kReplace);
  EXPECT_EQ(record.lines, (Texts{"a", "y", "b", "c"}));
  OvkRecord empty;
  AddRecordLine(empty, "z", recordmode::kReplace);
  EXPECT_EQ(empty.lines, Texts{"z"});
  EXPECT_EQ(empty.current, 0);
}

// The port layer's hooks record a port opening while recording is on.
TEST_F(RecordsTest, OpeningAPortRecordsItsStep) {
  gVoice.recording = true;
  // No RecordStep call is made here: opening the port is enough. The second field is the port's
  // index in its list, 1 for "Out B" and 0 for "In A".
  ClickOutput(1);
  ClickInput(0);
  EXPECT_EQ(gRecord.lines, (Texts{"150;1;0;0;0;Out B;", "200;0;0;0;0;In A;"}));
  EXPECT_EQ(gSelectionKind, selection::kPortStepRecorded);
}

// ---- the file ----

TEST_F(RecordsTest, FilesReadWithEveryKindOfLineEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    Texts lines;
  };
  // CR LF counts as one end, while a lone CR or a lone LF is an end by itself. In
  // "a\r\n\r\n\n\rb\r\n" the ends after "a" are CR LF, CR LF, LF and CR, which leaves three empty
  // lines before "b". A final line end does not open another line, and a leading byte order mark
  // is not part of the first line.
  const Case cases[] = {
      {"CR LF", "1;0;5;Harp;\r\n10;0;7;90;Vol;\r\n", {"1;0;5;Harp;", "10;0;7;90;Vol;"}},
      {"LF only", "1;0;5;Harp;\n10;0;7;90;Vol;\n", {"1;0;5;Harp;", "10;0;7;90;Vol;"}},
      {"lone CR", "1;0;5;Harp;\r10;0;7;90;Vol;\r", {"1;0;5;Harp;", "10;0;7;90;Vol;"}},
      {"no last line end", "a\r\nb", {"a", "b"}},
      {"empty lines count", "a\r\n\r\n\n\rb\r\n", {"a", "", "", "", "b"}},
      {"one empty line", "\r\n", {""}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "1;0;5;Harp;\r\n",
       {"1;0;5;Harp;"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("r.ovk", c.bytes);
    OvkRecord record;
    // The result is the number of lines in the record and the current line becomes the last one,
    // so an empty file gives 0 and -1 without a message box.
    EXPECT_EQ(ReadRecordFile(record, dir + "r.ovk"), static_cast<int>(c.lines.size()));
    EXPECT_EQ(record.lines, c.lines);
    EXPECT_EQ(record.current, static_cast<int>(c.lines.size()) - 1);
  }
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(RecordsTest, ReadingAppendsToTheRecord) {
  Write("r.ovk", "b\r\nc\r\n");
  OvkRecord record = Of({"a"});
  // The result counts the whole record, the line already there plus the two read, not just what
  // came from the file.
  EXPECT_EQ(ReadRecordFile(record, dir + "r.ovk"), 3);
  EXPECT_EQ(record.lines, (Texts{"a", "b", "c"}));
  EXPECT_EQ(record.current, 2);
}

TEST_F(RecordsTest, WrittenFilesEndEveryLineWithCrLfAndReadBackTheSame) {
  OvkRecord record = Of({"4;0;121;1;5;Piano;", "", "50;Reset;F0 7E 7F 09 01 F7;", "1;0;0;Caf\xC3\xA9;"});
  // Starting at 0 shows that writing moves the current line to the last one, index 3. The empty
  // second line is kept and appears in the file as a bare CR LF.
  record.current = 0;
  ASSERT_TRUE(WriteRecordFile(record, dir + "w.ovk"));
  EXPECT_EQ(Read("w.ovk"), "4;0;121;1;5;Piano;\r\n\r\n50;Reset;F0 7E 7F 09 01 F7;\r\n1;0;0;Caf\xC3\xA9;\r\n");
  EXPECT_EQ(record.current, 3);
  OvkRecord back;
  ReadRecordFile(back, dir + "w.ovk");
  EXPECT_EQ(back.lines, record.lines);
  // Writing replaces the whole content: nothing of a longer old file remains.
  OvkRecord shorter = Of({"1;0;5;Harp;"});
  ASSERT_TRUE(WriteRecordFile(shorter, dir + "w.ovk"));
  EXPECT_EQ(Read("w.ovk"), "1;0;5;Harp;\r\n");
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(RecordsTest, AFileThatCannotBeReadOrWrittenGivesTheInformationBoxAndKeepsEverything) {
  OvkRecord record = Of({"1;0;5;Harp;"});
  // On failure the result is still the record's line count, here 1, so the return value alone does
  // not tell a failed read from a successful one; the box does.
  EXPECT_EQ(ReadRecordFile(record, dir + "missing.ovk"), 1);
  EXPECT_EQ(ReadRecordFile(record, dir), 1);  // a folder
  ASSERT_EQ(seam.boxes.size(), 2u);
  EXPECT_EQ(seam.boxes[0].title, "Information");
  EXPECT_EQ(seam.boxes[0].text, "OVK could not open the file!");
  EXPECT_EQ(seam.boxes[0].icon, ui::Icon::Information);

  seam.boxes.clear();
  // A folder where the file should go, and a folder that is not there.
  fs::create_directories(dir + "taken.ovk/inside");
  // The target is a folder with something in it, which must survive the failed write along with
  // the record's own lines.
  EXPECT_FALSE(WriteRecordFile(record, dir + "taken.ovk"));
  EXPECT_FALSE(WriteRecordFile(record, dir + "no/such/folder.ovk"));
  EXPECT_TRUE(fs::is_directory(dir + "taken.ovk/inside"));
  EXPECT_EQ(record.lines, Texts{"1;0;5;Harp;"});
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  ASSERT_EQ(seam.boxes.size(), 2u);
  EXPECT_EQ(seam.boxes[0].title, "Information");
  // The box says where and why.
  EXPECT_EQ(seam.boxes[0].text, "OVK could not create the file !\r\r" + dir + "taken.ovk: Is a directory");
  // When the parent folder is absent the box names that folder rather than giving a general system
  // error.
  EXPECT_EQ(seam.boxes[1].text, "OVK could not create the file !\r\r" + dir + "no/such/folder.ovk: the folder " + dir +
                                    "no/such is not there");
}

TEST_F(RecordsTest, FieldsOfRecordLines) {
  // The tail starts after the given number of fields and loses just the closing semicolon, so
  // names and paths may contain semicolons themselves. With too few fields it is empty.
  EXPECT_EQ(RecordLineTail("150;2;0;0;0;Synth; Part A;", 5), "Synth; Part A");
  EXPECT_EQ(RecordLineTail("300;/a;b/x.syx;", 1), "/a;b/x.syx");
  EXPECT_EQ(RecordLineTail("150;2;0;", 5), "");
  EXPECT_EQ(RecordLineTail("300;", 1), "");
  const auto f = SplitFields("4;0;121;1;5;Piano;Pf;");
  EXPECT_EQ(VoiceLineName(f, 4), "Piano");
  // Field numbers start at 1, so 1 is the kind; 0 and numbers past the end read as an empty string
  // instead of failing.
  EXPECT_EQ(RecordField(f, 1), "4");
  EXPECT_EQ(RecordField(f, 8), "");
  EXPECT_EQ(RecordField(f, 0), "");
  EXPECT_EQ(RecordLineKind(SplitFields("")), 0);
  // A number too large for the kind reads as 0, the same as an empty line.
  EXPECT_EQ(RecordLineKind(SplitFields("99999999999;")), 0);
}

// ---- playing ----

TEST_F(RecordsTest, ReplaySendsWhatEachLineRecorded) {
  // `msbLsb` and `zeroBased` are the two voice toggles in force during the replay; `monitor` uses
  // the format of ValueLines.
  struct Case {
    const char* name;
    Texts lines;
    bool msbLsb;
    bool zeroBased;
    Bytes bytes;
    Texts monitor;
  };
  // Bank select goes out as controllers 0 and 32 before the program change, and just with the
  // toggle down: 121;1;5 becomes B0 00 79, B0 20 01, C0 05. The zero based toggle subtracts one,
  // so program 1 is sent as 0. Parameter lines send 99 and 98, or 101 and 100, and then the value
  // on 6. Out of range numbers are masked: channel 19 becomes 3, 300 becomes 44, channel -1
  // becomes 15, and the hexadecimal $85 becomes 5.
  const Case cases[] = {
      {"MSB LSB voice",
       {"4;0;121;1;5;Piano;"},
       true,
       false,
       {0xB0, 0x00, 0x79, 0xB0, 0x20, 0x01, 0xC0, 0x05},
       {"0\tChannel\t0\tController\t 0\tValue\t121", "0\tChannel\t0\tController\t32\tValue\t1",
        "0\tChannel\t0\tProgram\t5\tPiano"}},
      {"MSB LSB voice, toggle up",
       {"4;0;121;1;5;Piano;"},
       false,
       false,
       {0xC0, 0x05},
       {"0\tChannel\t0\tProgram\t5\tPiano"}},
      // The voice's name, not the category after it.
      {"category after the name",
       {"4;2;121;1;5;Piano;Pf;"},
       false,
       false,
       {0xC2, 0x05},
       {"0\tChannel\t2\tProgram\t5\tPiano"}},
      {"LSB voice",
       {"3;0;1;10;Organ;"},
       true,
       false,
       {0xB0, 0x20, 0x01, 0xC0, 0x0A},
       {"0\tChannel\t0\tController\t32\tValue\t1", "0\tChannel\t0\tProgram\t10\tOrgan"}},
      {"MSB voice",
       {"2;1;8;4;Strings;"},
       true,
       false,
       {0xB1, 0x00, 0x08, 0xC1, 0x04},
       {"0\tChannel\t1\tController\t 0\tValue\t8", "0\tChannel\t1\tProgram\t4\tStrings"}},
      {"zero based program",
       {"1;3;1;Bright Acoustic;"},
       false,
       true,
       {0xC3, 0x00},
       {"0\tChannel\t3\tProgram\t0\tBright Acoustic"}},
      {"NRPN",
       {"30;0;1;8;64;Vibrato;"},
       false,
       false,
       {0xB0, 0x63, 0x01, 0xB0, 0x62, 0x08, 0xB0, 0x06, 0x40},
       {"0\tChannel \t0\tController\t99\tValue\t1", "0\tChannel \t0\tController\t98\tValue\t8",
        "0\tChannel \t0\tController\t  6\tValue\t64\tVibrato"}},
      {"RPN",
       {"20;5;0;0;2;Range;"},
       false,
       false,
       {0xB5, 0x65, 0x00, 0xB5, 0x64, 0x00, 0xB5, 0x06, 0x02},
       {"0\tChannel \t5\tController\t101\tValue\t0", "0\tChannel \t5\tController\t100\tValue\t0",
        "0\tChannel \t5\tController\t  6\tValue\t2\tRange"}},
      {"NRPN note",
       {"40;0;24;36;90;Kick;"},
       false,
       false,
       {0xB0, 0x63, 0x18, 0xB0, 0x62, 0x24, 0xB0, 0x06, 0x5A},
       {"0\tChannel \t0\tController\t99\tValue\t24", "0\tChannel \t0\tController\t98\tValue\t36",
        "0\tChannel \t0\tController\t  6\tValue\t90\tKick"}},
      {"controller",
       {"10;3;7;100;Volume;"},
       false,
       false,
       {0xB3, 0x07, 0x64},
       {"0\tChannel \t3\tController\t7\tValue\t100\tVolume"}},
      // Data bytes are seven bits and the channel four: nothing can pass for a status byte.
      {"out of range numbers",
       {"10;19;135;300;X;", "1;-1;$85;Y;"},
       false,
       false,
       {0xB3, 0x07, 0x2C, 0xCF, 0x05},
       {"0\tChannel \t3\tController\t7\tValue\t44\tX", "1\tChannel\t15\tProgram\t5\tY"}},
      {"missing fields read as empty",
       {"10;2;", "1;"},
       false,
       false,
       {0xB2, 0x00, 0x00, 0xC0, 0x00},
       {"0\tChannel \t2\tController\t0\tValue\t0\t", "1\tChannel\t0\tProgram\t0\t"}},
      {"skipped lines",
       {"", "200;0;0;0;0;Keys In;", "-1;", "77;0;1;", "garbage", "1;0;5;Harp;"},
       false,
       false,
       {0xC0, 0x05},
       {"5\tChannel\t0\tProgram\t5\tHarp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both toggles are set for each case because they are globals and would otherwise carry over.
    // In the last case the monitor value is 5: skipped lines still count, as the value is the
    // line's index in the record.
    gVoice.sendMsbLsb = c.msbLsb;
    gVoice.zeroBasedPrg = c.zeroBased;
    EXPECT_EQ(Played(c.lines), c.bytes);
    EXPECT_EQ(ValueLines(), c.monitor);
  }
}

TEST_F(RecordsTest, SendOnChnPlaysEveryLineOnTheRecordChannel) {
  gVoice.sendMsbLsb = true;
  gVoice.sendOnChn = true;
  gVoice.recordChannel = 9;
  // The recorded channels 0 and 3 are both overridden, so the status bytes end in 9.
  EXPECT_EQ(Played({"4;0;121;1;5;Piano;", "10;3;7;100;Volume;"}),
            (Bytes{0xB9, 0x00, 0x79, 0xB9, 0x20, 0x01, 0xC9, 0x05, 0xB9, 0x07, 0x64}));
  EXPECT_EQ(gNotes.outputChannel, 9);
  EXPECT_EQ(gNotes.sendingChannel, 9);
  EXPECT_EQ(gMain.channelSpin, 9);
  // The newest monitor line is left selected after a replay.
  EXPECT_EQ(monitor::Selected(), static_cast<int>(monitor::Count()) - 1);
}

TEST_F(RecordsTest, AfterPlayingTheChannelIsThatOfTheLastLineWithAChannel) {
  Played({"10;3;7;100;Volume;", "1;6;5;Harp;", "50;Reset;F0 7E 7F 09 01 F7;", "150;2;0;0;0;Synth;"});
  EXPECT_EQ(gMain.channelSpin, 6);
  EXPECT_EQ(gNotes.outputChannel, 6);
  // A value different from the 6 left by the first replay shows that a record without channel
  // lines leaves both variables alone.
  gMain.channelSpin = 4;
  gNotes.outputChannel = 4;
  Played({"50;Reset;F0 7E 7F 09 01 F7;"});
  EXPECT_EQ(gMain.channelSpin, 4);
  EXPECT_EQ(gNotes.outputChannel, 4);
}

TEST_F(RecordsTest, SysexLinesAreSentAsTheyStand) {
  ClickOutput(0);
  monitor::Clear();
  virtualmidi::ClearSent();
  OvkRecord record = Of({"50;Reset;F0 7E 7F 09 01 F7;", "50;GM On;F0 7E 7F 09 01 F7;"});
  PlayRecord(record);
  // The message list is used instead of the joined bytes so that the case can check that two lines
  // give two separate long messages. The "Finished" lines carry no record position, so remove mode
  // cannot trace them to a step.
  const auto sent = virtualmidi::Sent(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].isLong);
  EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(ValueLines(), (Texts{"0\tSysex Data\tF0 7E 7F 09 01 F7\t\tReset", "\tSending MIDI Output Data Finished",
                                 "1\tSysex Data\tF0 7E 7F 09 01 F7\t\tGM On", "\tSending MIDI Output Data Finished"}));
  EXPECT_EQ(record.current, 1);
}

TEST_F(RecordsTest, WithoutAnOutputPortTheLinesAreWrittenAndNothingIsSent) {
  Write("bank.syx", std::string("\xF0\x41\x10\xF7", 4));
  // No output is clicked in this case. The channel and sysex lines still reach the monitor, but
  // the sysex file line leaves no trace there or in the dump list, and no "Finished" line appears.
  OvkRecord record = Of({"4;0;121;1;5;Piano;", "50;Reset;F0 7E 7F 09 01 F7;", "300;" + dir + "bank.syx;"});
  PlayRecord(record);
  EXPECT_TRUE(virtualmidi::SentBytes(0).empty());
  EXPECT_EQ(ValueLines(), (Texts{"0\tChannel\t0\tProgram\t5\tPiano", "1\tSysex Data\tF0 7E 7F 09 01 F7\t\tReset"}));
  EXPECT_EQ(sysexdumps::Count(), 0u);
}

TEST_F(RecordsTest, ASysexFileLineSendsTheFileAndKeepsTheCapturedDumps) {
  // The explicit length is needed because the content starts with a zero byte, which would
  // otherwise end the string. The 00 in front and the 7F between the dumps lie outside any F0 to
  // F7 span and are not sent, so nine bytes in the file become seven on the port.
  Write("bank 1.syx", std::string("\x00\xF0\x41\x10\xF7\x7F\xF0\x42\xF7", 9));
  const std::uint8_t captured[] = {0xF0, 0x7E, 0x01, 0xF7};
  sysexdumps::Append(captured, sizeof captured);
  const Bytes sent = Played({"300;" + dir + "bank 1.syx;"});
  EXPECT_EQ(sent, (Bytes{0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x42, 0xF7}));
  // The one dump appended beforehand is still the only one: replaying a file line does not put the
  // file's dumps into the shared list.
  ASSERT_EQ(sysexdumps::Count(), 1u);
  EXPECT_EQ(*sysexdumps::Snapshot()[0], Bytes(captured, captured + 4));
  // A file that is missing sends nothing.
  EXPECT_TRUE(Played({"300;" + dir + "gone.syx;"}).empty());
  EXPECT_EQ(sysexdumps::Count(), 1u);
}

TEST_F(RecordsTest, ReloadSysexFileReplacesTheDumpList) {
  Write("two.syx", std::string("\xF0\x01\xF7\xF0\x02\xF7", 6));
  const std::uint8_t captured[] = {0xF0, 0x7E, 0xF7};
  sysexdumps::Append(captured, sizeof captured);
  ReloadSysexFile(dir + "two.syx");
  // Two rather than three: the dump appended above is dropped before the file's own are added. A
  // missing file also empties the list, and neither call writes to the monitor.
  EXPECT_EQ(sysexdumps::Count(), 2u);
  ReloadSysexFile(dir + "gone.syx");
  EXPECT_EQ(sysexdumps::Count(), 0u);
  EXPECT_TRUE(monitor::AllTexts().empty());
}

// "Out A" is open and selected; the record names a port.
TEST_F(RecordsTest, APortLineReplaysOnlyWithUseMidiOutputSetInOvkRecords) {
  struct Case {
    const char* name;
    bool useRecordOutput;
    const char* line;
    int selectedAfter;
    std::uint32_t openDevice;  // the device whose port is open afterwards
    Texts monitor;
  };
  // The port is found by its name, not by the number in the line: "150;0;0;0;0;Out B;" selects
  // index 1. If the named port is already open, a single line with the record position is written;
  // a switch writes a closing and an opening line without one.
  const Case cases[] = {
      {"unchecked", false, "150;1;0;0;0;Out B;", 0, 0, {}},
      {"the selected port", true, "150;0;0;0;0;Out A;", 0, 0, {"0\tMIDI Output\tOut A"}},
      {"another listed port",
       true,
       "150;0;0;0;0;Out B;",
       1,
       1,
       {"\tMIDI Output Closed\tOut A", "\tMIDI Output Opened\tOut B"}},
      // No port of that name: the first listed port stands in, and the list shows it.
      {"an unlisted port",
       true,
       "150;5;0;0;0;Gone Synth;",
       0,
       0,
       {"\tMIDI Output Closed\tOut A", "\tMIDI Output Opened\tOut A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gVoice.useMidiOutputSetInOvk = c.useRecordOutput;
    // An empty replay is used for its side effect of clicking "Out A", so the case starts with
    // that port open.
    Played({});
    monitor::Clear();
    OvkRecord record = Of({c.line, "1;0;5;Harp;"});
    PlayRecord(record);
    EXPECT_EQ(midiio::gOutputPorts.selected, c.selectedAfter);
    ASSERT_NE(midiio::gOutputHandle.load(), 0u);
    EXPECT_EQ(midiio::gOutputPorts.selected, static_cast<int>(c.openDevice));
    // Releasing a port resets it first: the program change comes last.
    const Bytes sent = virtualmidi::SentBytes(c.openDevice);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{0xC0, 0x05}));
    Texts expected = c.monitor;
    expected.push_back("1\tChannel\t0\tProgram\t5\tHarp");
    EXPECT_EQ(ValueLines(), expected);
    // Closing the port and dropping the selection keeps the state of one case from deciding how
    // the next one's click behaves.
    midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    midiio::gOutputPorts.selected = -1;
  }
}

TEST_F(RecordsTest, APortLineOfTheSelectedButClosedPortOpensIt) {
  gVoice.useMidiOutputSetInOvk = true;
  // Sets the selection without opening anything, so the replay must open the port itself. No port
  // is released on the way, and the output gets exactly the program change.
  midiio::gOutputPorts.selected = 1;
  OvkRecord record = Of({"150;1;0;0;0;Out B;", "1;0;5;Harp;"});
  PlayRecord(record);
  EXPECT_EQ(virtualmidi::SentBytes(1), (Bytes{0xC0, 0x05}));
}

// A 150 line replayed while recording opens a port, and that opening is a new step.
TEST_F(RecordsTest, APortLineReplayedWhileRecordingIsRecordedAgain) {
  gVoice.useMidiOutputSetInOvk = true;
  gVoice.recording = true;
  // The replayed record is a local one, so the new step in gRecord can only come from the port
  // opening.
  OvkRecord record = Of({"150;1;0;0;0;Out B;"});
  PlayRecord(record);
  EXPECT_EQ(gRecord.lines, Texts{"150;1;0;0;0;Out B;"});
}

// ---- remove mode ----

TEST_F(RecordsTest, RemovingAPartEmptiesItsLineAndTakesItsMonitorLines) {
  // `clicked` is the monitor line handed to RemoveRecordPart; `emptied` is the index of the record
  // line it should blank, or -1 when nothing may change.
  struct Case {
    const char* name;
    std::size_t clicked;
    Texts monitorAfter;
    int emptied;
  };
  // Monitor lines: 0-2 the first line (3 lines), 3 the second, 4-5 the third, 6 a live line.
  const Case cases[] = {
      {"a line of a three-line step",
       1,
       {"1\tChannel\t0\tProgram\t5\tHarp", "2\tChannel\t0\tController\t32\tValue\t1",
        "2\tChannel\t0\tProgram\t10\tOrgan", "\tlive"},
       0},
      {"a one-line step",
       3,
       {"0\tChannel\t0\tController\t 0\tValue\t121", "0\tChannel\t0\tController\t32\tValue\t1",
        "0\tChannel\t0\tProgram\t5\tPiano", "2\tChannel\t0\tController\t32\tValue\t1",
        "2\tChannel\t0\tProgram\t10\tOrgan", "\tlive"},
       1},
      {"a live line", 6, {}, -1},
      {"beyond the list", 40, {}, -1},
  };
  // Bank select lines are needed here: they make the first step three monitor lines long and the
  // third two, so removing a step has to take a group.
  gVoice.sendMsbLsb = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecordSteps();
    gRecord = Of({"4;0;121;1;5;Piano;", "1;0;5;Harp;", "3;0;1;10;Organ;"});
    gRecord.current = 2;
    monitor::Clear();
    PlayRecord(gRecord);
    monitor::Append("live");
    const Texts before = ValueLines();
    RemoveRecordPart(c.clicked);
    EXPECT_EQ(ValueLines(), c.emptied < 0 ? before : c.monitorAfter);
    Texts lines = {"4;0;121;1;5;Piano;", "1;0;5;Harp;", "3;0;1;10;Organ;"};
    if (c.emptied >= 0) lines[static_cast<std::size_t>(c.emptied)].clear();
    EXPECT_EQ(gRecord.lines, lines);
    // The blanked line becomes the current one, so the next recorded step would go right after it.
    EXPECT_EQ(gRecord.current, c.emptied < 0 ? 2 : c.emptied);
  }
}

TEST_F(RecordsTest, APositionBeyondTheRecordRemovesNothing) {
  gRecord = Of({"1;0;5;Harp;"});
  // Position 3 does not exist in a record of one line. The second entry has the value 0, which
  // would be a valid index, but its flag says that the value is not a record position, so it must
  // not match.
  monitor::AppendValue("stale", 3, true);
  monitor::AppendValue("tick time", 0, false);
  RemoveRecordPart(0);
  RemoveRecordPart(1);
  EXPECT_EQ(monitor::Count(), 2u);
  EXPECT_EQ(gRecord.lines, Texts{"1;0;5;Harp;"});
}

TEST_F(RecordsTest, DeletingEmptyLinesKeepsTheOthersInOrder) {
  OvkRecord record = Of({"", "a", "", "b", ""});
  // The current line starts on an empty line that is about to go; afterwards it is the last
  // remaining line, index 1. This is the step that drops the blanks RemoveRecordPart leaves, after
  // which positions held by older monitor lines no longer match the record.
  record.current = 0;
  DeleteEmptyRecordLines(record);
  EXPECT_EQ(record.lines, (Texts{"a", "b"}));
  EXPECT_EQ(record.current, 1);
}

}  // namespace
