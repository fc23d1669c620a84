// `--print` and `--print-values` of a record, and `--export`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/headless_print.h"
#include "app/program_state.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "records/record_export.h"
#include "records/records.h"
#include "support/headless_run.h"
#include "support/scripted_seam.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using Output = HeadlessOutcome;

// Each test works in a program directory of its own with one record, rec.ovk. The scripted seam
// collects message boxes, so a test can show that a command without a window opened none.
struct HeadlessRecordTest : ::testing::Test {
  ScriptedSeam seam;
  std::string dir;

  void SetUp() override {
    ResetProgramState();
    std::string pattern = (fs::temp_directory_path() / "ovk-headless-rec-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    // Mixes what a record may contain: CR LF and bare LF line ends, an empty line, and a last line
    // of type 150 for which nothing is printed. The empty line still takes a position, so the
    // entries stand at 0, 2, 3 and 4.
    std::ofstream(dir + "rec.ovk", std::ios::binary)
        << "4;0;121;1;5;Piano;Pf;\r\n\r\n3;2;1;10;Organ;\n50;Reset;F0 7E 7F 09 01 F7;\r\n150;0;0;0;0;Synth;\r\n";
  }
  void TearDown() override {
    ResetProgramState();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  // Resets the program state after each run, because an option such as --send-msb-lsb would
  // otherwise carry over into the next run of the same test.
  static Output Run(const Args& args, bool exporting) {
    Output o = RunHeadless(exporting ? RunHeadlessExport : RunHeadlessPrint, args);
    ResetProgramState();
    return o;
  }
};

// Prints one record in two ways: with positions, values and bank controllers, and then plain with
// programs counted from zero.
TEST_F(HeadlessRecordTest, PrintListsWhatTheRecordSendsWithItsPositions) {
  const std::string rec = dir + "rec.ovk";
  const Output values = Run({"--print-values", rec, "--send-msb-lsb"}, false);
  EXPECT_EQ(values.code, 0) << values.err;
  EXPECT_EQ(values.out, "\t" + rec +
                            "\n0\tChannel\t0\tController\t 0\tValue\t121\n0\tChannel\t0\tController\t32\tValue\t1\n"
                            "0\tChannel\t0\tProgram\t5\tPiano\n2\tChannel\t2\tController\t32\tValue\t1\n"
                            "2\tChannel\t2\tProgram\t10\tOrgan\n3\tSysex Data\tF0 7E 7F 09 01 F7\t\tReset\n");
  EXPECT_EQ(values.err, "");
  // The toggles start up; options come in any order.
  const Output plain = Run({"--zero-based-prg", "--print", rec}, false);
  EXPECT_EQ(plain.code, 0);
  // Programs 5 and 10 appear as 4 and 9, and the bank controllers are gone because --send-msb-lsb
  // was not given this time.
  EXPECT_EQ(plain.out, rec +
                           "\nChannel\t0\tProgram\t4\tPiano\nChannel\t2\tProgram\t9\tOrgan\n"
                           "Sysex Data\tF0 7E 7F 09 01 F7\t\tReset\n");
  // Printing must not leave a settings file behind in the program directory.
  EXPECT_FALSE(fs::exists(dir + "OVKPreferences.dat"));
  EXPECT_TRUE(seam.boxes.empty());
}

// A tab, an escape or a zero byte in a name would break the printed columns: each is a blank.
TEST_F(HeadlessRecordTest, ControlCharactersInNamesPrintAsBlanks) {
  struct Case {
    std::string line;
    const char* printed;
  };
  // Just the control byte becomes a blank: the escape sequence in "Volume" keeps its visible rest
  // "[31m". The line with the zero byte is built with a length, since a string made from the plain
  // literal would end at "Re".
  const Case cases[] = {
      {"1;0;5;Pi\tano;", "Channel\t0\tProgram\t5\tPi ano"},
      {"10;0;7;100;Vol\x1B[31mume;", "Channel \t0\tController\t7\tValue\t100\tVol [31mume"},
      {std::string("50;Re\0set;F0 7E 7F 09 01 F7;", 29), "Sysex Data\tF0 7E 7F 09 01 F7\t\tRe set"},
      {"1;0;6;Or\x7Fgan\x01;", "Channel\t0\tProgram\t6\tOr gan "},
  };
  std::string file;
  std::string expected = dir + "names.ovk\n";
  for (const Case& c : cases) {
    // File and expected output grow in step, so the comparison also checks the order of the rows.
    file += c.line + "\r\n";
    expected += std::string(c.printed) + "\n";
  }
  std::ofstream(dir + "names.ovk", std::ios::binary) << file;
  const Output run = Run({"--print", dir + "names.ovk"}, false);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST_F(HeadlessRecordTest, ARecordThatCannotBeUsedEndsWithOneLineAndExitOne) {
  // Opening and closing the stream leaves a file of zero bytes, which must fail like a missing
  // one.
  std::ofstream(dir + "empty.ovk").close();
  for (const char* name : {"missing.ovk", "empty.ovk"}) {
    SCOPED_TRACE(name);
    const Output o = Run({"--print", dir + name}, false);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    // rfind with position 0 tests for a prefix. The reason after the path is left open, but it has
    // to fit on one line.
    EXPECT_EQ(o.err.rfind("ornavek: " + dir + name + ": ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  }
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(HeadlessRecordTest, ExportWritesWhatConvertWouldWrite) {
  const std::string rec = dir + "rec.ovk";
  for (bool msbLsb : {false, true}) {
    SCOPED_TRACE(msbLsb);
    const std::string mid = dir + (msbLsb ? "b.mid" : "a.mid");
    Args args = {"--export", rec, mid};
    // The option goes in front of --export here, which must work as well as an option behind it.
    if (msbLsb) args.insert(args.begin(), "--send-msb-lsb");
    const Output o = Run(args, true);
    EXPECT_EQ(o.code, 0) << o.err;
    // On success the command prints the path it wrote and nothing else.
    EXPECT_EQ(o.out, mid + "\n");
    EXPECT_EQ(o.err, "");
    records::OvkRecord record;
    std::string reason;
    ASSERT_TRUE(records::LoadRecordFile(record, rec, reason));
    // The expected bytes are built from a fresh load of the same record with the same setting. A
    // file that cannot be read counts as empty and so fails against a real export.
    EXPECT_EQ(ReadWholeFile(mid).value_or(std::vector<std::uint8_t>{}), records::BuildRecordExport(record, msbLsb));
  }
}

// Exit code 1 is for files that cannot be read or written, 2 for arguments that make no valid
// command.
TEST_F(HeadlessRecordTest, ExportFailuresAndUsage) {
  std::ofstream(dir + "empty.ovk").close();
  std::ofstream(dir + "old.mid", std::ios::binary) << "old";
  // A folder with something in it occupies the output name, so no file can take its place.
  fs::create_directories(dir + "taken.mid/x");
  // --zero-based-prg is an option of printing and is refused here; --send-msb-lsb is accepted once
  // but not twice.
  const struct {
    Args args;
    int code;
  } cases[] = {
      {{"--export", dir + "missing.ovk", dir + "out.mid"}, 1},
      {{"--export", dir + "empty.ovk", dir + "old.mid"}, 1},
      {{"--export", dir + "rec.ovk", dir + "taken.mid"}, 1},
      {{"--export", dir + "rec.ovk", dir + "no/folder.mid"}, 1},
      {{"--export"}, 2},
      {{"--export", dir + "rec.ovk"}, 2},
      {{"--export", dir + "rec.ovk", dir + "a.mid", dir + "b.mid"}, 2},
      {{"--export", dir + "rec.ovk", dir + "a.mid", "--zero-based-prg"}, 2},
      {{"--export", dir + "rec.ovk", dir + "a.mid", "--bogus"}, 2},
      {{"--export", "--print", dir + "rec.ovk", dir + "a.mid"}, 2},
      {{"--export", "--send-msb-lsb", "--send-msb-lsb", dir + "rec.ovk", dir + "a.mid"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    const Output o = Run(c.args, true);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.out, "");
    // A file error is one line on standard error; a usage error has to show the form of the
    // command instead.
    if (c.code == 1) EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    if (c.code == 2) EXPECT_NE(o.err.find("ornavek --export RECORD.ovk OUT.mid"), std::string::npos) << o.err;
  }
  // The export of the empty record named old.mid as its target, and the earlier content must still
  // be there.
  EXPECT_EQ(ReadWholeFile(dir + "old.mid").value_or(std::vector<std::uint8_t>{}),
            (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // The usage cases that name a.mid would have a valid record to export, so its absence shows that
  // they stopped before writing.
  EXPECT_FALSE(fs::exists(dir + "a.mid"));
  for (const Args& args : {Args{"--print", dir + "rec.ovk", "--export"}, Args{"--print", "a.ovk", "b.ovk"},
                           Args{"--print", "a.ovk", "--bogus"}}) {
    EXPECT_EQ(Run(args, false).code, 2);
  }
}

// What counts is the first argument that is not a mere toggle: --send-msb-lsb or --zero-based-prg
// may come before the command, a file name may not.
TEST_F(HeadlessRecordTest, TheCommandsAreRecognisedByTheirFirstOption) {
  EXPECT_TRUE(IsHeadlessExportCommand({"--export", "a", "b"}));
  EXPECT_TRUE(IsHeadlessExportCommand({"--send-msb-lsb", "--export", "a", "b"}));
  EXPECT_FALSE(IsHeadlessExportCommand({"a.ovk", "--export"}));
  EXPECT_FALSE(IsHeadlessExportCommand({"--print", "a"}));
  EXPECT_TRUE(IsHeadlessPrintCommand({"--zero-based-prg", "--print", "a"}));
  EXPECT_FALSE(IsHeadlessPrintCommand({"--send-msb-lsb", "a"}));
}

}  // namespace
