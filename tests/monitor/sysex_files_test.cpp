/*
 * Follows sysex dumps between the shared dump buffer, the monitor list, files on disk and a MIDI
 * output. A typical test fills the buffer or writes a file into a fresh temporary directory, runs
 * one command, then reads back the buffer, the list lines, the button flags and the file. Much of
 * that state is global, so the fixture resets it before and after each test. Dialogs go through a
 * scripted seam: answers are queued before the command runs, and the titles, questions and message
 * boxes it recorded are checked afterwards. The last fixture adds a virtual port to follow loaded
 * dumps to the output.
 */
#include "app/main_window.h"
#include "app/program_state.h"
#include "monitor/sysex_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "monitor/input_decoder.h"
#include "midi_io/sending.h"
#include "base/sysex_dumps.h"
#include "support/port_fixture.h"
#include "support/scripted_seam.h"
#include "base/selection.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives each byte two hex digits and a blank, so n bytes take 3 * n characters, the trailing blank
// included. `from` and `count` cut out the bytes expected on one list line.
std::string Hex(const Bytes& bytes, std::size_t from = 0, std::size_t count = SIZE_MAX) {
  std::string text;
  // The count is tested as `i - from < count` because `from + count` could wrap: 27 + SIZE_MAX is
  // 26, and the loop would end before its first byte.
  for (std::size_t i = from; i < bytes.size() && i - from < count; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    text += cell;
  }
  return text;
}

// A dump of `size` bytes: F0, counting bytes that are never F0 or F7, F7.
Bytes MakeDump(std::size_t size, std::uint8_t seed = 1) {
  // `size` must be at least 1, since front() and back() need an element; at 1 the F7 overwrites
  // the F0. MakeDump(5, 9) gives F0 0A 0B 0C F7. Longer dumps wrap at 0x70, which keeps the inner
  // bytes below 0x80, as MIDI data bytes must be.
  Bytes d(size);
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>((seed + i) % 0x70);
  d.front() = 0xF0;
  d.back() = 0xF7;
  return d;
}

// Copies the bytes out of the snapshot, so that tests compare dumps by content and not by the
// handles the buffer hands out.
std::vector<Bytes> Dumps() {
  std::vector<Bytes> out;
  for (const SysexDump& d : sysexdumps::Snapshot()) out.push_back(*d);
  return out;
}

// Replaces what the path held before. The stream closes on return, so the command under test finds
// the complete file.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as no bytes, so a comparison with a non-empty dump fails
// instead of throwing.
Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Tests set the three flags to the opposite of what they expect, so that a command which leaves
// them alone is noticed.
void SetButtons(bool on) { gMain.syxSaveEnabled = gMain.syxShowEnabled = gMain.syxSendEnabled = on; }

class SysexFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    // mkdtemp writes the final name over the six X's, which is why the pattern is a modifiable
    // string and is used as the directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "ornavek-sysex-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The trailing slash lets tests form a path as `dir_ + "name"`.
    dir_ = pattern + "/";
    gSettings.SetText(SettingsText::SysexDirectory, dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ResetProgramState();
  }
  void AddDump(const Bytes& d) { sysexdumps::Append(d.data(), d.size()); }

  ScriptedSeam seam_;
  std::string dir_;
};

// ---- Syx Show ----

TEST_F(SysexFiles, ShowReplacesTheNoticesByTheDumpsInHex) {
  Bytes first = MakeDump(30), second = MakeDump(5, 9);
  monitor::Append("MIDI Input Opened\tSynth");
  monitor::Append("Sysex bulk received from 30 bytes after 0 ms.");
  monitor::Append("Channel \t0\tNote On   \t60\tVelocity\t100");
  monitor::Append("Sysex bulk received from 5 bytes after 250 ms.");
  AddDump(first);
  AddDump(second);
  SetButtons(true);
  // Any value but 0 will do here: the test checks below that showing the dumps sets it back to 0.
  gFirstDumpTime = 1000;

  ShowSysexDumps();

  // Both "Sysex bulk received" notices are gone while the other lines keep their order. Then come
  // the line width, 81, and the dumps: 81 / 3 is 27 bytes a line, so the 30 bytes split into 27
  // and 3, and the second dump starts a line of its own.
  std::vector<std::string> expected = {"MIDI Input Opened\tSynth",
                                       "Channel \t0\tNote On   \t60\tVelocity\t100",
                                       "81",
                                       Hex(first, 0, 27),
                                       Hex(first, 27),
                                       Hex(second)};
  EXPECT_EQ(monitor::AllTexts(), expected);
  EXPECT_EQ(expected[3].size(), 81u);
  // The selection ends on the last of the six lines, counted from 0.
  EXPECT_EQ(monitor::Selected(), 5);
  EXPECT_FALSE(gMain.syxShowEnabled);
  EXPECT_TRUE(gMain.syxSaveEnabled);
  EXPECT_TRUE(gMain.syxSendEnabled);
  EXPECT_EQ(gFirstDumpTime, 0);
  EXPECT_EQ(Dumps().size(), 2u);  // showing keeps the dumps
}

TEST_F(SysexFiles, DumpListingBreaksAtTheWidthAndStartsEveryDumpOnANewLine) {
  // 27 bytes fill a line of 81 characters exactly, which must not leave an empty line before the
  // next dump. The single F7 shows that a dump needs no F0 to be listed.
  Bytes exact = MakeDump(27), one = {0xF7};
  AddDump(exact);
  AddDump(one);
  // The block holds the width as text first, then the dump lines: 1 + 1 + 1 at width 81. At width
  // 0 each byte gets its own line, 1 + 27 + 1 in all.
  monitor::LineBlock lines = SysexDumpListing(sysexdumps::Snapshot(), 81);
  ASSERT_EQ(lines.Count(), 3u);
  EXPECT_EQ(lines.Text(0), "81");
  EXPECT_EQ(lines.Text(1), Hex(exact));
  EXPECT_EQ(lines.Text(2), "F7 ");
  // A narrow width still makes progress: one byte per line.
  EXPECT_EQ(SysexDumpListing(sysexdumps::Snapshot(), 0).Count(), 1u + 27u + 1u);
}

// ---- saving ----

TEST_F(SysexFiles, SaveAppendsSyxToAPathWithoutExtensionAndWritesTheDumpsInOrder) {
  Bytes first = MakeDump(30), second = MakeDump(5, 9);
  AddDump(first);
  AddDump(second);
  ASSERT_TRUE(SaveSysexDumps(dir_ + "dump"));
  // The extension is settled before anything is written, so no file appears under the bare name.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "dump"));
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(ReadBytes(dir_ + "dump.syx"), expected);
  EXPECT_EQ(expected.size(), 35u);
  EXPECT_TRUE(seam_.boxes.empty());
}

TEST_F(SysexFiles, SaveKeepsAnyExtensionTheClassifierSees) {
  std::filesystem::create_directory(dir_ + "my.dir");
  struct Case {
    const char* chosen;
    const char* written;
  };
  // A final dot counts as no extension, so ".syx" is added after it, and a dot in a folder's name
  // does not count either. An extension other than syx stays as typed, with its case.
  const Case cases[] = {{"dump.BIN", "dump.BIN"}, {"dump.", "dump..syx"}, {"my.dir/dump", "my.dir/dump.syx"}};
  AddDump(MakeDump(5));
  // One dump serves the three saves, because saving leaves the buffer as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    ASSERT_TRUE(SaveSysexDumps(dir_ + c.chosen));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + c.written));
  }
}

TEST_F(SysexFiles, SaveReplacesAnExistingFile) {
  // The old file is longer than the dump, 100 bytes against 6, so bytes left over from it would
  // show in the comparison.
  WriteBytes(dir_ + "old.syx", Bytes(100, 0x11));
  Bytes dump = MakeDump(6);
  AddDump(dump);
  ASSERT_TRUE(SaveSysexDumps(dir_ + "old.syx"));
  EXPECT_EQ(ReadBytes(dir_ + "old.syx"), dump);
}

// Each half lacks one thing: first the buffer is empty, then the path is. Both return false
// without a message box, unlike a save that fails on the disk.
TEST_F(SysexFiles, SaveDoesNothingWithoutAPathOrWithoutDumps) {
  EXPECT_FALSE(SaveSysexDumps(dir_ + "empty.syx"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "empty.syx"));
  AddDump(MakeDump(4));
  EXPECT_FALSE(SaveSysexDumps(""));
  EXPECT_TRUE(seam_.boxes.empty());
}

// Only the last part of the path decides: it is refused when it is empty, "." or "..", none of
// which can name a regular file. Punctuation, a tab and UTF-8 bytes pass.
TEST_F(SysexFiles, FileNameRule) {
  struct Case {
    const char* path;
    bool valid;
  };
  // Every name the file system takes, the names Syx Save writes among them.
  const Case cases[] = {
      {"/x/Sysex Data 000.syx", true},
      {"/x/JV-1080: bank A.syx", true},
      {"/x/a*b", true},
      {"/x/a?b", true},
      {"/x/a\"b", true},
      {"/x/a<b>|c", true},
      {"/x/a\tb", true},
      {"C:\\x\\name", true},
      {"/x/\xC3\xA9t\xC3\xA9", true},
      {"name", true},
      {"/x/", false},
      {"", false},
      {"/x/.", false},
      {"/x/..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidFileName(c.path), c.valid) << c.path;
}

TEST_F(SysexFiles, TheDialogsShowTheirTitlesFilterAndDefaults) {
  // Answers are handed out in call order, the first to the save dialog and the second to the load
  // dialog.
  seam_.fileAnswers = {dir_ + "a.syx", dir_ + "b.syx"};
  EXPECT_EQ(ChooseSysexSavePath(), dir_ + "a.syx");
  EXPECT_EQ(ChooseSysexLoadPath(), dir_ + "b.syx");
  EXPECT_EQ(seam_.dialogTitles, (std::vector<std::string>{"Save the sysex data.", "Load the sysex data."}));
  EXPECT_EQ(seam_.dialogFilters, (std::vector<std::string>{"Sysex File (*.syx)|*.syx|All (*.*)|*.*",
                                                           "Sysex File (*.syx)|*.syx|All (*.*)|*.*"}));
  EXPECT_EQ(seam_.dialogDefaults, (std::vector<std::string>{"Sysex Data 000.syx", ""}));
  EXPECT_EQ(seam_.dialogDirectories, (std::vector<std::string>{dir_, dir_}));
}

TEST_F(SysexFiles, WithoutASysexDirectoryTheDialogsOpenInTheCurrentDirectory) {
  // No file answers are queued here, so both dialogs return the empty path that stands for a
  // cancelled one; only the directory they were opened with matters.
  gSettings.SetText(SettingsText::SysexDirectory, "");
  std::string cwd = std::filesystem::current_path().string() + "/";
  EXPECT_EQ(ChooseSysexSavePath(), "");  // cancelled
  EXPECT_EQ(ChooseSysexLoadPath(), "");
  EXPECT_EQ(seam_.dialogDirectories, (std::vector<std::string>{cwd, cwd}));
}

// ---- Clear's question ----

TEST_F(SysexFiles, ClearAsksAndDiscardsTheDumpsOnEveryAnswer) {
  struct Case {
    const char* name;
    ui::Answer answer;
    const char* fileName;  // save dialog answer, nullptr: no dialog expected
    bool fileWritten;
  };
  // The saved case has to come last, as the two before it expect that kept.syx does not exist.
  const Case cases[] = {
      {"no", ui::Answer::No, nullptr, false},
      {"yes, dialog cancelled", ui::Answer::Yes, "", false},
      {"yes, saved", ui::Answer::Yes, "kept", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seam keeps what it recorded across cases, so the counts below hold only if the records
    // start empty.
    seam_.questions.clear();
    seam_.dialogTitles.clear();
    Bytes dump = MakeDump(10);
    AddDump(dump);
    SetButtons(true);
    seam_.answers = {c.answer};
    if (c.fileName) seam_.fileAnswers = {*c.fileName ? dir_ + c.fileName : std::string()};

    // True tells the caller to go on. A cancelled save dialog gives true as well, and the dumps
    // are dropped just as after No.
    EXPECT_TRUE(AskToKeepSysexDumps());

    ASSERT_EQ(seam_.questions.size(), 1u);
    EXPECT_EQ(
        seam_.questions[0],
        "ABOUT SYSEX DATA...\nThere exist sysex data in the buffer ...\r\rYes, To Save else Remove the sysex data ?");
    EXPECT_EQ(seam_.dialogTitles.size(), c.fileName ? 1u : 0u);
    EXPECT_TRUE(Dumps().empty());
    EXPECT_FALSE(gMain.syxSaveEnabled || gMain.syxShowEnabled || gMain.syxSendEnabled);
    EXPECT_EQ(std::filesystem::exists(dir_ + "kept.syx"), c.fileWritten);
    if (c.fileWritten) EXPECT_EQ(ReadBytes(dir_ + "kept.syx"), dump);
    EXPECT_TRUE(seam_.boxes.empty());
  }
}

TEST_F(SysexFiles, ClearWithoutDumpsAsksNothingAndDisablesTheButtons) {
  SetButtons(true);
  EXPECT_TRUE(AskToKeepSysexDumps());
  EXPECT_TRUE(seam_.questions.empty());
  EXPECT_FALSE(gMain.syxSaveEnabled || gMain.syxShowEnabled || gMain.syxSendEnabled);
}

TEST_F(SysexFiles, AFailedSaveIsReportedAndKeepsTheDumps) {
  // A folder that does not exist, and a name longer than the file system takes.
  const std::string paths[] = {dir_ + "missing/folder/x.syx", dir_ + std::string(252, 'n') + ".syx"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // A failed save keeps its dump, so the previous case's dump has to be removed before this one
    // is added.
    sysexdumps::Clear();
    seam_.boxes.clear();
    Bytes dump = MakeDump(12);
    AddDump(dump);
    SetButtons(true);
    seam_.answers = {ui::Answer::Yes};
    seam_.fileAnswers = {path};

    // False stops the caller: the dumps are still there and the buttons stay enabled, so the user
    // can try another path.
    EXPECT_FALSE(AskToKeepSysexDumps());

    ASSERT_EQ(seam_.boxes.size(), 1u);
    EXPECT_EQ(seam_.boxes[0].title, "SYSEX SAVE ERROR");
    EXPECT_EQ(seam_.boxes[0].icon, ui::Icon::Warning);
    EXPECT_NE(seam_.boxes[0].text.find(path), std::string::npos);
    EXPECT_EQ(Dumps(), std::vector<Bytes>{dump});
    EXPECT_TRUE(gMain.syxSaveEnabled && gMain.syxShowEnabled && gMain.syxSendEnabled);
  }
}

TEST_F(SysexFiles, AFailedSaveLeavesTheOldFileIntact) {
  // A read-only file is not replaced: the save fails before the old file is touched.
  std::string path = dir_ + "kept.syx";
  Bytes old(64, 0x42);
  WriteBytes(path, old);
  // Write permission is taken from the file alone. The directory stays writable, so the refusal
  // has to come from the file's own mode.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  AddDump(MakeDump(8));

  EXPECT_FALSE(SaveSysexDumps(path));

  ASSERT_EQ(seam_.boxes.size(), 1u);
  EXPECT_NE(seam_.boxes[0].text.find("Permission denied"), std::string::npos) << seam_.boxes[0].text;
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(Dumps().size(), 1u);
  // One entry left in the directory means that the failed save put no second file beside the old
  // one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(SysexFiles, ANameWithAColonIsSavedFromClearAndSyxLoad) {
  // The name Syx Save writes is taken by the dialogs of Clear and of Syx Load too.
  const std::string path = dir_ + "JV-1080: bank A.syx";
  struct Case {
    const char* name;
    void (*command)();
  };
  // The lambda drops the bool that AskToKeepSysexDumps returns, so that both commands fit the same
  // void function pointer.
  const Case cases[] = {{"Clear", [] { AskToKeepSysexDumps(); }}, {"Syx Load", LoadSysexFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case could pass on the file the first one wrote.
    std::filesystem::remove(path);
    Bytes dump = MakeDump(9);
    AddDump(dump);
    seam_.answers = {ui::Answer::Yes};
    seam_.fileAnswers = {path, ""};  // the save dialog, then (Syx Load) a cancelled load

    c.command();

    EXPECT_TRUE(seam_.boxes.empty());
    EXPECT_EQ(ReadBytes(path), dump);
    // The cancelled load does not bring the old dumps back: they were discarded once saved, before
    // the load dialog opened.
    EXPECT_TRUE(Dumps().empty());
  }
}

// ---- Syx Load ----

TEST_F(SysexFiles, LoadSplitsTheFileIntoRuns) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> dumps;
  };
  const Case cases[] = {
      {"byte between two runs dropped",
       {0xF0, 0x41, 0x10, 0xF7, 0x00, 0xF0, 0x7E, 0xF7},
       {{0xF0, 0x41, 0x10, 0xF7}, {0xF0, 0x7E, 0xF7}}},
      {"second F7 restarts at the last F0",
       {0xF0, 0x01, 0xF7, 0x02, 0xF7},
       {{0xF0, 0x01, 0xF7}, {0xF0, 0x01, 0xF7, 0x02, 0xF7}}},
      {"F7 before any F0 closes a run from the first byte",
       {0x41, 0x10, 0xF7, 0xF0, 0x01, 0xF7},
       {{0x41, 0x10, 0xF7}, {0xF0, 0x01, 0xF7}}},
      {"F7 as the first byte", {0xF7, 0x00, 0xF0, 0x01, 0xF7}, {{0xF7}, {0xF0, 0x01, 0xF7}}},
      {"last F0 of several wins", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {{0xF0, 0x02, 0xF7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer must be empty before each load, or the command would first ask about the previous
    // case's dumps.
    sysexdumps::Clear();
    monitor::Clear();
    SetButtons(false);
    gSelectionKind = 0;
    std::string path = dir_ + "in.syx";
    WriteBytes(path, c.file);
    seam_.fileAnswers = {path};

    LoadSysexFile();

    EXPECT_EQ(Dumps(), c.dumps);
    EXPECT_EQ(monitor::AllTexts(),
              std::vector<std::string>{std::to_string(c.dumps.size()) + " Sysex Dumps loaded from " + path});
    EXPECT_TRUE(gMain.syxSaveEnabled && gMain.syxShowEnabled && gMain.syxSendEnabled);
    EXPECT_EQ(gSelectionKind, 300);
    // The bytes read from the file are released once the dumps are in the buffer.
    EXPECT_TRUE(LoadedFileBytes().empty());
  }
}

TEST_F(SysexFiles, LoadAsksAboutTheDumpsInTheBufferFirst) {
  AddDump(MakeDump(20));
  std::string path = dir_ + "in.syx";
  WriteBytes(path, {0xF0, 0x7E, 0xF7});
  seam_.answers = {ui::Answer::No};
  seam_.fileAnswers = {path};

  LoadSysexFile();

  EXPECT_EQ(seam_.questions.size(), 1u);
  EXPECT_EQ(Dumps(), (std::vector<Bytes>{{0xF0, 0x7E, 0xF7}}));
}

TEST_F(SysexFiles, LoadEndsWhenTheSaveOfTheOldDumpsFails) {
  Bytes dump = MakeDump(20);
  AddDump(dump);
  SetButtons(true);
  seam_.answers = {ui::Answer::Yes};
  // The second path must stay unused: the failed save ends the command before a load dialog opens,
  // which the single recorded title proves.
  seam_.fileAnswers = {dir_ + "missing/x.syx", dir_ + "in.syx"};

  LoadSysexFile();

  EXPECT_EQ(seam_.dialogTitles, std::vector<std::string>{"Save the sysex data."});
  EXPECT_EQ(Dumps(), std::vector<Bytes>{dump});
}

TEST_F(SysexFiles, LoadOfNothingUsableChangesNothing) {
  std::filesystem::create_directory(dir_ + "folder.syx");
  WriteBytes(dir_ + "empty.syx", {});
  WriteBytes(dir_ + "open.syx", {0xF0, 0x01, 0x02});
  // In order: a cancelled dialog, a missing file, a folder, an empty file, and an F0 without the
  // F7 that would close a run. The list stays empty too, so no "0 Sysex Dumps loaded" line
  // appears.
  const std::string answers[] = {"", dir_ + "missing.syx", dir_ + "folder.syx", dir_ + "empty.syx", dir_ + "open.syx"};
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    seam_.fileAnswers = {answer};
    LoadSysexFile();
    EXPECT_TRUE(Dumps().empty());
    EXPECT_EQ(monitor::Count(), 0u);
    EXPECT_FALSE(gMain.syxSaveEnabled || gMain.syxShowEnabled || gMain.syxSendEnabled);
  }
}

TEST_F(SysexFiles, RunsStopAtTheByteBudget) {
  // One F0 and then only F7 bytes: every F7 copies the growing run again.
  Bytes stray = {0xF0, 0xF7, 0xF7, 0xF7, 0xF7};
  // The runs measure 2, 3, 4 and 5 bytes. The budget of 9 is used up exactly by the first three;
  // the fourth would bring the sum to 14. Without a limit the copied bytes grow with the square of
  // the number of F7s.
  std::vector<SysexRun> runs = FindSysexRuns(stray, 2 + 3 + 4);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].offset, 0u);
  EXPECT_EQ(runs[2].size, 4u);
  EXPECT_EQ(FindSysexRuns(stray, SIZE_MAX).size(), 4u);
}

// ---- a dropped .syx file ----

TEST_F(SysexFiles, ListingADroppedFile) {
  // A line ends after 27 bytes or after an F7, whichever comes first: 60 bytes give 27 + 27 + 6.
  // When the F7 is itself the 27th byte, both reasons fall together and must make one break, not
  // an extra empty line.
  Bytes sixty = MakeDump(60);
  Bytes breakAt27 = MakeDump(27);
  breakAt27.push_back(0x01);
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"60 bytes ending with the only F7",
       sixty,
       {Hex(sixty, 0, 27), Hex(sixty, 27, 27), Hex(sixty, 54), "Total number of Sysexdumps found (EOX Counted) 1"}},
      {"F7 as the 27th byte makes one line",
       breakAt27,
       {Hex(breakAt27, 0, 27), "01 ", "Total number of Sysexdumps found (EOX Counted) 1"}},
      {"every F7 counts",
       {0xF0, 0x01, 0xF7, 0x02, 0xF7},
       {"F0 01 F7 ", "02 F7 ", "Total number of Sysexdumps found (EOX Counted) 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitor::Clear();
    WriteBytes(dir_ + "drop.syx", c.file);
    ListSysexFile(dir_ + "drop.syx", 81);
    EXPECT_EQ(monitor::AllTexts(), c.lines);
  }
  // Listing only writes to the monitor list; the dumps do not enter the buffer and the buttons
  // stay off.
  EXPECT_TRUE(Dumps().empty());
  EXPECT_FALSE(gMain.syxSaveEnabled || gMain.syxShowEnabled || gMain.syxSendEnabled);
}

TEST_F(SysexFiles, AnUnreadableFileListsOnlyTheTotal) {
  ListSysexFile(dir_ + "gone.syx", 81);
  EXPECT_EQ(monitor::AllTexts(), std::vector<std::string>{"Total number of Sysexdumps found (EOX Counted) 0"});
}

// ---- the input thread appends while the main thread saves ----

TEST_F(SysexFiles, SavesNeverHoldHalfADump) {
  std::atomic<bool> stop{false};
  std::thread input([&] {
    Bytes dump = MakeDump(100);
    // The limit keeps the buffer small, at most 2001 dumps or about 200 KB with the main thread's
    // own; `stop` ends the loop sooner.
    for (int i = 0; i < 2000 && !stop; ++i) sysexdumps::Append(dump.data(), dump.size());
  });
  // Saving an empty buffer returns false, so the main thread adds a dump itself and does not
  // depend on the other thread having started.
  AddDump(MakeDump(100));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(SaveSysexDumps(dir_ + "race.syx"));
    Bytes saved = ReadBytes(dir_ + "race.syx");
    // With dumps of 100 bytes each, one that was cut short shows in the file size, and a mixed-up
    // one shows in the F0 and F7 checked at the ends of each block of 100.
    ASSERT_EQ(saved.size() % 100, 0u);
    for (std::size_t at = 0; at < saved.size(); at += 100) {
      ASSERT_EQ(saved[at], 0xF0);
      ASSERT_EQ(saved[at + 99], 0xF7);
    }
  }
  stop = true;
  input.join();
}

// ---- Syx Send of a loaded file, on the virtual backend ----

struct SysexSend : PortFixture {
  std::string dir;
  // The port fixture is set up first and torn down last, so the directory exists only while the
  // ports do.
  void SetUp() override {
    PortFixture::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "ornavek-sysex-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    PortFixture::TearDown();
  }
};

TEST_F(SysexSend, LoadedDumpsAreSentInFileOrderEachFollowedByItsFinishedLine) {
  const std::vector<Bytes> dumps = {MakeDump(40, 1), MakeDump(3, 2), MakeDump(300, 3)};
  // The leading 00 belongs to no run, so loading must drop it and the output must not receive it.
  Bytes file = {0x00};
  for (const Bytes& d : dumps) file.insert(file.end(), d.begin(), d.end());
  WriteBytes(dir + "three.syx", file);
  seam.fileAnswers = {dir + "three.syx"};
  LoadSysexFile();
  ClickOutput(0);
  ASSERT_NE(midiio::gOutputHandle.load(), 0u);
  virtualmidi::SetStillPlayingCount(2);
  // Loading has already written to the list, so the finished lines are counted from here.
  std::size_t before = monitor::Count();

  midiio::SendCapturedDumps(midiio::gOutputHandle, gSettings.InterveningTime());

  std::vector<virtualmidi::SentMessage> sent = virtualmidi::Sent(0);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(sent[i].isLong);
    EXPECT_EQ(sent[i].bytes, dumps[i]);
  }
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), before + 3);
  for (std::size_t i = before; i < lines.size(); ++i) EXPECT_EQ(lines[i], "Sending MIDI Output Data Finished");
  EXPECT_EQ(Dumps(), dumps);  // sending keeps them
}

}  // namespace
