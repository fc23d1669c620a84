/*
 * Runs the --voice-list command inside the test process and compares what it prints with stored
 * output for fixtures and for the lists that ship with the program. Other tests recount the
 * entries of the shipped lists, check the arguments and make sure that control characters cannot
 * break the columns. Exit code 0 means the list was shown, 1 that the file could not be used and 2
 * that the arguments were wrong. Each run starts from a reset program state, and the last test
 * starts the built program through a shell without a display.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/headless_voice_list.h"
#include "app/program_state.h"
#include "base/settings.h"
#include "base/text.h"
#include "support/headless_run.h"
#include "support/program_folder.h"
#include "voices/voice_list.h"

namespace {

namespace fs = std::filesystem;

const std::string kVoices = std::string(ORNAVEK_TEST_DATA) + "/voices/";
// The shipped lists lie outside the test data, two folders up from it, so this path depends on the
// layout of the source tree.
const std::string kShipped = std::string(ORNAVEK_TEST_DATA) + "/../../voices/lists/";

using Outcome = HeadlessOutcome;

// In a program directory of its own, so that a settings file written by mistake is seen.
struct HeadlessVoiceListTest : ProgramFolderTest {
  // The reset comes before the run, so each call starts afresh even when a test makes several in a
  // row.
  static Outcome Call(const std::vector<std::string>& args) {
    ResetProgramState();
    Outcome run = RunHeadless(RunHeadlessVoiceList, args);
    return run;
  }
};

// Every fixture and every shipped list against its expected output: standard output in
// expected/NAME.out, standard error in expected/NAME.err with FILE for the path.
TEST_F(HeadlessVoiceListTest, OutputOfEveryFixtureAndShippedList) {
  // A list may appear several times with different groups, each with an expected file of its own.
  // Two fixtures, lf_only and no_empty_line, are refused with exit code 1, and their output is
  // compared too.
  struct Case {
    std::string folder;
    const char* file;
    int group;  // -1: no --group
    int code;
  } cases[] = {
      {kVoices, "bad_utf8", -1, 0},
      {kVoices, "connections_1_0", -1, 0},
      {kVoices, "connections_2_0", -1, 0},
      {kVoices, "connections_bad", -1, 0},
      {kVoices, "drumkits_no_groups", -1, 0},
      {kVoices, "lf_only", -1, 1},
      {kVoices, "lsb_prg", -1, 0},
      {kVoices, "messages", -1, 0},
      {kVoices, "misplaced", -1, 0},
      {kVoices, "msb_lsb_categories", -1, 0},
      {kVoices, "msb_lsb_categories", 0, 0},
      {kVoices, "msb_lsb_categories", 1, 0},
      {kVoices, "msb_lsb_categories", 2, 0},
      {kVoices, "msb_lsb_categories", 3, 0},
      {kVoices, "msb_prg", 0, 0},
      {kVoices, "msb_prg", 1, 0},
      {kVoices, "no_empty_line", -1, 1},
      {kVoices, "only_last_empty", -1, 0},
      {kVoices, "prg_voices", -1, 0},
      {kVoices, "prg_voices", 1, 0},
      {kVoices, "unmarked", -1, 0},
      {kVoices, "voice_header_blank", -1, 0},
      {kVoices, "zero_byte", -1, 0},
      {kShipped, "General MIDI", -1, 0},
      {kShipped, "General MIDI", 0, 0},
      {kShipped, "General MIDI", 15, 0},
      {kShipped, "General MIDI", 16, 0},
      {kShipped, "GS XG Sound Edits", -1, 0},
  };
  for (const Case& c : cases) {
    const std::string path = c.folder + c.file + ".txt";
    std::vector<std::string> args{"--voice-list", path};
    std::string expected = kVoices + "expected/" + c.file;
    // The group becomes part of the expected name: General MIDI with group 16 is compared with
    // "General MIDI.g16.out" and "General MIDI.g16.err".
    if (c.group >= 0) {
      args.insert(args.end(), {"--group", std::to_string(c.group)});
      expected += ".g" + std::to_string(c.group);
    }
    const Outcome run = Call(args);
    SCOPED_TRACE(expected);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, ReadText(expected + ".out"));
    // The stored messages say FILE because the real path depends on where the sources lie.
    std::string err = ReadText(expected + ".err");
    // The search resumes behind the inserted path. If it resumed at the same place, a path that
    // itself contains FILE would be replaced again and again without end.
    for (std::size_t at = err.find("FILE"); at != std::string::npos; at = err.find("FILE", at + path.size()))
      err.replace(at, 4, path);
    EXPECT_EQ(run.err, err);
  }
  EXPECT_FALSE(fs::exists(SettingsFilePath()));
}

// Counts the entries of a list twice, once from the file and once from the printed rows, so that a
// line dropped on the way shows up even if the stored output lacks it too.
TEST_F(HeadlessVoiceListTest, ShippedListsShowEveryLine) {
  for (const char* name : {"General MIDI", "GS XG Sound Edits"}) {
    const Outcome run = Call({"--voice-list", kShipped + name + ".txt"});
    EXPECT_EQ(run.code, 0) << name;
    EXPECT_EQ(run.err, "") << name;
    // Every entry line of the file is a voice, a group or a tree item.
    const std::string text = ReadText(kShipped + name + ".txt");
    std::vector<std::string> blocks;
    voices::SplitIntoBlocks(text, blocks);
    // Counted from block 1 on, as the first block holds no entries. A line needs at least one
    // separator to count, which leaves out lines of plain text.
    std::size_t entries = 0;
    for (std::size_t b = 1; b < blocks.size(); ++b)
      for (const std::string& line : voices::SectionLines(blocks[b], 1))
        if (CountSeparators(line) > 0) ++entries;
    // Counts rows that stand for one line of the file: voices, groups and tree items of levels 1
    // and 2. A group whose name starts with Drumkits is passed over, and the drum kits of General
    // MIDI are added below as a fixed 9.
    std::size_t shown = 0;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("voice\t", 0) == 0 || line.rfind("tree\t1", 0) == 0 || line.rfind("tree\t2", 0) == 0 ||
          (line.rfind("group\t", 0) == 0 && line.find("\tDrumkits") == std::string::npos))
        ++shown;
    // The drum kits are shown through their group.
    const std::size_t kits = std::string(name) == "General MIDI" ? 9 : 0;
    EXPECT_EQ(shown + kits, entries) << name;
    // CR LF line ends throughout.
    std::size_t lf = 0, crlf = 0;
    // Counts all line feeds and those with a carriage return before them; equal counts mean that
    // no bare line feed is left. The test of i > 0 keeps the look back inside the text when the
    // first character is a line feed.
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') {
        ++lf;
        if (i > 0 && text[i - 1] == '\r') ++crlf;
      }
    EXPECT_EQ(lf, crlf) << name;
  }
}

TEST_F(HeadlessVoiceListTest, UsageErrorsExitTwo) {
  const std::string file = kVoices + "prg_voices.txt";
  // The last two cases can be judged only once the file is loaded, since the number of groups
  // comes from it, and they still count as usage errors. With 3 items, 0 to 2 are valid and 3 is
  // the first number refused.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--voice-list"}, "--voice-list needs a value"},
      {{"--voice-list", ""}, "--voice-list needs a file"},
      {{"--group", "1"}, "--voice-list FILE is missing"},
      {{"--voice-list", file, "--group"}, "--group needs a value"},
      {{"--voice-list", file, "--group", "-1"}, "--group -1 is no item number"},
      {{"--voice-list", file, "--group", "1x"}, "--group 1x is no item number"},
      {{"--voice-list", file, "--group", "1", "--group", "2"}, "--group is given twice"},
      {{"--voice-list", file, "--voice-list", file}, "--voice-list is given twice"},
      {{"--voice-list", file, "extra"}, "unknown argument: extra"},
      {{"--voice-list", file, "--group", "3"},
       "--group 3 is no item of the group combo box, which has 3 items (0 to 2)"},
      {{"--voice-list", kVoices + "lsb_prg.txt", "--group", "0"},
       "--group 0 is no item of the group combo box, which has no items"},
  };
  for (const Case& c : cases) {
    const Outcome run = Call(c.args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    // Both the message and the usage line are searched for, so their order is left open; standard
    // output must be empty.
    EXPECT_NE(run.err.find(std::string("ornavek: ") + c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: ornavek --voice-list FILE [--group K]\n"), std::string::npos) << run.err;
  }
}

TEST_F(HeadlessVoiceListTest, OptionsInAnyOrder) {
  const std::string file = kVoices + "prg_voices.txt";
  const Outcome first = Call({"--voice-list", file, "--group", "1"});
  // The same request with the options swapped must give the same bytes on both streams.
  const Outcome second = Call({"--group", "1", "--voice-list", file});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.err, second.err);
  EXPECT_TRUE(IsHeadlessVoiceListCommand({"--group", "1", "--voice-list", file}));
  // A file name alone is not enough to select this command.
  EXPECT_FALSE(IsHeadlessVoiceListCommand({file}));
}

// Every text of the output is one column: a tab, an escape or another control character in
// a name, a group or a line of the file is a blank.
TEST_F(HeadlessVoiceListTest, ControlCharactersInTextsPrintAsBlanks) {
  // The file name has a tab as well, because the title row is made from it: it must print as "Odd
  // names - 2 voices".
  const std::string path = dir + "Odd\tnames.txt";
  // One odd text for each kind of section: a group, two voices and a controller, with escape, tab,
  // delete and a low control byte among them.
  std::ofstream(path, std::ios::binary) << "ORNAVEK DATA\r\n\r\n[GROUPS]\r\nStr\x1Bings;\r\n\r\n"
                                           "[PRG VOICES]\r\n0;Pi\tano;\r\n1;Ha\x7Frp\x05;\r\n\r\n"
                                           "[CONTROLLERS]\r\n7;Vol\tume;\r\n";
  const Outcome run = Call({"--voice-list", path});
  ASSERT_EQ(run.code, 0) << run.err;
  struct Kind {
    const char* head;
    int tabs;
  };
  // The number of tabs is fixed for each kind of row, so a tab that slipped through from a name
  // would raise the count, as from 3 to 4 in a voice row.
  const Kind kinds[] = {{"title\t", 1}, {"group\t", 2}, {"voice\t", 3}, {"tree\t", 3}};
  std::istringstream lines(run.out);
  // Counts the rows checked. With no output the loop would check nothing and pass, which the
  // minimum of 4 afterwards rules out.
  int seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    SCOPED_TRACE(line);
    const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                   [&](const Kind& k) { return line.rfind(k.head, 0) == 0; });
    // Has to stop the test: the next check reads through kind, which would point past the table
    // for an unknown row.
    ASSERT_NE(kind, std::end(kinds));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), kind->tabs);
    // The tabs between columns are excepted. The cast matters where char is signed: a byte of 0x80
    // or more would be negative there and wrongly count as below 0x20.
    EXPECT_EQ(std::count_if(line.begin(), line.end(),
                            [](char c) { return c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F); }),
              0);
  }
  EXPECT_GE(seen, 4);
  for (const char* shown : {"title\tOdd names - 2 voices\n", "\t0;Pi ano;\n", "\t1;Ha rp ;\n", "\tVol ume\n"})
    EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
}

// One line on standard error and nothing on standard output, without the usage text, since the
// arguments themselves were right.
TEST_F(HeadlessVoiceListTest, AFileThatCannotBeReadExitsOne) {
  const Outcome run = Call({"--voice-list", dir + "missing.txt"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "ornavek: " + dir + "missing.txt cannot be read\n");
}

// The program itself, where the build has one: the command needs no display.
TEST_F(HeadlessVoiceListTest, TheProgramRunsItWithoutADisplay) {
  const std::string program = std::string(ORNAVEK_BINARY_DIR) + "/app/gui/ornavek";
  if (!fs::exists(program)) GTEST_SKIP() << "no program in this build";
  const std::string file = kShipped + "General MIDI.txt";
  // Standard error is merged into the output, so a warning about a display, for example, would
  // make the comparison with the stored list fail.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program +
                              "' --group 16 --voice-list '" + file + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // The status is that of the shell, which passes on the exit code of the program as its last
  // command.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The same stored output as for group 16 in the fixture test, so the program and the call inside
  // the test process are held to one result.
  EXPECT_EQ(output, ReadText(kVoices + "expected/General MIDI.g16.out"));
}

}  // namespace
