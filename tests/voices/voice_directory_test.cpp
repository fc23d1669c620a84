/*
 * Checks how voice-list and record files are found, filtered, named and searched. The text cases
 * pass strings straight in and compare the result. The fixture cases write real files below a
 * program directory, point gSettings at a folder, call a listing function and then read the shared
 * gVoice boxes and gVoiceListFiles. A gathered folder is remembered between calls, so the order of
 * writes, setting changes and calls inside a case is part of what it checks. Dialogs go through a
 * scripted seam that supplies the answers and records what was asked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "support/memory_limit.h"
#include "support/scripted_seam.h"
#include "support/program_folder.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"

using namespace voices;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A program directory and a voice-file folder of the case's own.
struct VoiceDirectoryTest : ProgramFolderTest {
  // Answers for the dialogs go into fileAnswers before the call; with none given the question
  // counts as cancelled.
  ScriptedSeam seam;

  // The name is appended to dir as it is, so dir has to end in a separator. Missing parent folders
  // are created, an existing file is replaced, and binary mode keeps CR and LF as given. The
  // temporary stream closes with its statement, so the file is complete when the path is returned.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = dir + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Marked(const std::string& voices) { return "ORNAVEK DATA\r\n\r\n" + voices; }
};

// Either kind of slash ends the folder part, and only the text from the last dot on is cut, so
// archive.tar.gz keeps archive.tar. A dot at the very end, or one followed by text with a space as
// in v1.2 beta, starts no extension.
TEST(VoiceDirectoryText, DisplayNamesLoseTheirExtension) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/lists/General MIDI.txt", "General MIDI"},
      {"C:\\Voices\\Synth.TXT", "Synth"},
      {"/a.b/plain", "plain"},
      {"archive.tar.gz", "archive.tar"},
      {"ends with dot.", "ends with dot."},
      {"v1.2 beta", "v1.2 beta"},
      {"/x/.hidden", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayName(c.path), c.name) << c.path;
}

TEST(VoiceDirectoryText, PatternsMatchLettersInAnyCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a.txt", "*.txt", true}, {"A.TXT", "*.txt", true},   {"a.txt.bak", "*.txt", false},
      {".txt", "*.txt", true},  {"atxt", "*.txt", false},   {"song.ovk", "*.ovk", true},
      {"a.txt", "?.txt", true}, {"ab.txt", "?.txt", false}, {"x.t.txt", "*.*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(VoiceDirectoryText, CountingAProgramNameSearchesOneVoiceSection) {
  // Piano stands on four lines here: the title, one in [PRG VOICES] and two in [MSB LSB PRG
  // VOICES]. The expected 2 shows that only the last section is searched.
  const std::string both =
      "ORNAVEK DATA Piano\r\n\r\n[PRG VOICES]\r\n0;Piano;\r\n\r\n[MSB LSB PRG VOICES]\r\n"
      "0;0;0;Piano;\r\n0;0;1;Piano 2;\r\n0;0;11;Organ;\r\n";
  // Lines are counted, not occurrences: 1 appears once in 0;0;1; and twice in 0;0;11;, and the
  // result is 2. The match is a case-sensitive substring, so E.Piano counts for Piano. In the last
  // case no empty line precedes the header, so the section is not found.
  struct Case {
    std::string text;
    const char* search;
    int count;
  } cases[] = {
      {both, "Piano", 2},
      {both, "piano", 0},
      // Numbers count too.
      {both, "1", 2},
      {both, "", 0},
      {"T\r\n\r\n[PRG VOICES]\r\n0;Piano;\r\n1;E.Piano;\r\n", "Piano", 2},
      {"T\r\n\r\n[MSB PRG VOICES]\r\n0;0;Piano;\r\n", "Piano", 0},
      {"T\r\n[PRG VOICES]\r\n0;Piano;\r\n", "Piano", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CountProgramName(c.text, c.search), c.count) << c.search;
}

// A negative result is the one-based number of the marked line; a positive one is the number of
// lines read without finding the marker, an unfinished last line included. Zero stands for an
// empty file or a path that cannot be read as a file. CR, LF and CR LF each end one line.
TEST_F(VoiceDirectoryTest, FindMarkerLineGivesMinusTheMarkedLine) {
  std::string line40;
  for (int i = 1; i < 40; ++i) line40 += "line\r\n";
  line40 += "x ORNAVEK DATA x\r\n";
  // A marker that straddles the reading buffer's boundary.
  const std::string far = std::string(16380, 'x') + "ORNAVEK DATA\r\n";
  struct Case {
    const char* name;
    std::string text;
    int result;
  } cases[] = {
      {"first.txt", "ORNAVEK DATA\r\nmore\r\n", -1},
      {"forty.txt", line40, -40},
      {"none.txt", "a\r\nb\r\nc\r\n", 3},
      {"nolf.txt", "a\r\nb", 2},
      {"cr.txt", "a\rb\rORNAVEK DATA", -3},
      {"lf.txt", "a\n\nORNAVEK DATA\n", -3},
      {"far.txt", far, -1},
      {"lower.txt", "ornavek data\r\n", 1},
      {"empty.txt", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindMarkerLine(Write(c.name, c.text), kVoiceListMarker), c.result) << c.name;
  EXPECT_EQ(FindMarkerLine(dir + "missing.txt", kVoiceListMarker), 0);
  EXPECT_EQ(FindMarkerLine(dir, kVoiceListMarker), 0);
}

// The marker search keeps only what the marker could still start in: a file without line
// ends costs no more memory than a short line, and a file too large to load is not read.
TEST_F(VoiceDirectoryTest, TheMarkerSearchNeedsLittleMemoryWhateverTheLines) {
  if (!AddressSpaceCanBeLimited()) GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
  // Extending an empty file gives a run of zero bytes without writing them one by one. The tail
  // needs append mode, since a plain open would cut the file back to nothing.
  const auto sparse = [&](const std::string& name, std::uint64_t size, const std::string& tail) {
    const std::string path = Write(name, "");
    fs::resize_file(path, size);
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    return path;
  };
  struct Case {
    const char* name;
    std::uint64_t zeros;  // a first line of zero bytes, without a line end
    const char* tail;
    bool marked;
  };
  const Case cases[] = {
      {"200 MB without a line end", 200u << 20, "", false},
      {"the marker at the end of a 100 MB line", 100u << 20, "ORNAVEK DATA", true},
      {"the marker across a 64 KB step", 65536 - 5, "ORNAVEK DATA\r\n", true},
      {"the marker on the second line", 100u << 20, "\r\nORNAVEK DATA", true},
      {"larger than a voice list is read", kWholeFileLimit, "\r\nORNAVEK DATA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = sparse("big.txt", c.zeros, c.tail);
    // The 32 MB limit is well below the 100 and 200 MB lines, so a search that kept a whole line
    // would exceed it. Only the sign of the result matters here.
    EXPECT_TRUE(WithinMemory(32u << 20, [&] { return (FindMarkerLine(path, kVoiceListMarker) < 0) == c.marked; }));
    fs::remove(path);
  }
}

// A successful call returns the length of the whole list, here "kept" plus two matches, while a
// missing directory or an empty name returns 0 and leaves the list alone. Neither the folder
// sub.txt nor the file inside it is listed, although both names match.
TEST_F(VoiceDirectoryTest, GatherFilesListsMatchingFilesByName) {
  Write("b.txt", "");
  Write("A.TXT", "");
  Write("c.ovk", "");
  Write("sub.txt/inner.txt", "");
  std::vector<std::string> list{"kept"};
  // Without the final separator too.
  EXPECT_EQ(GatherFiles(dir.substr(0, dir.size() - 1), list, "*.txt"), 3);
  EXPECT_EQ(list, (Lines{"kept", dir + "A.TXT", dir + "b.txt"}));
  EXPECT_EQ(GatherFiles(dir + "missing", list, "*.txt"), 0);
  EXPECT_EQ(GatherFiles("", list, "*.txt"), 0);
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(VoiceDirectoryTest, OnlyMarkedFilesAreListed) {
  std::string c;
  for (int i = 1; i < 40; ++i) c += "line " + std::to_string(i) + "\r\n";
  c += "ORNAVEK DATA\r\n";
  std::vector<std::string> list{Write("a.txt", "ORNAVEK DATA\r\n"), Write("b.txt", "no marker\r\n"), Write("c.txt", c),
                                dir + "gone.txt"};
  EXPECT_EQ(KeepMarkedFiles(kVoiceListMarker, list), 2);
  EXPECT_EQ(list, (Lines{dir + "a.txt", dir + "c.txt"}));
}

TEST_F(VoiceDirectoryTest, ListVoiceListFilesShowsTheMarkedFilesInDirectoryMode) {
  Write("a.txt", Marked("[PRG VOICES]\r\n0;P;\r\n"));
  Write("b.txt", "plain text\r\n");
  Write("c.txt", Marked(""));
  gVoice.voiceList.items = {"old"};
  // The box and gVoiceListFiles hold the same files at the same index, one as display names, the
  // other as full paths.
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList), 2);
  EXPECT_EQ(gVoice.voiceList.items, (Lines{"a", "c"}));
  EXPECT_EQ(gVoiceListFiles, (Lines{dir + "a.txt", dir + "c.txt"}));
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kDirectoryMode);
  EXPECT_TRUE(seam.dialogTitles.empty());

  // The list is not gathered again: a new file waits for a restart, a file that lost its
  // marker drops out.
  Write("d.txt", Marked(""));
  Write("c.txt", "no longer marked\r\n");
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList), 1);
  EXPECT_EQ(gVoice.voiceList.items, Lines{"a"});

  // Another voice-file directory is gathered anew.
  Write("other/e.txt", Marked(""));
  gSettings.SetText(SettingsText::VoiceDirectory, dir + "other/");
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList), 1);
  EXPECT_EQ(gVoice.voiceList.items, Lines{"e"});
}

// An installed copy offers the lists it ships after the user's own; the user's list of the
// same name is the one offered, and an empty folder of the user's asks for nothing.
TEST_F(VoiceDirectoryTest, AnInstalledCopyOffersItsShippedListsAfterTheUsersOwn) {
  Write("usr/bin/.keep", "");
  Write("usr/share/ornavek/General MIDI.txt", Marked(""));
  Write("usr/share/ornavek/Mine.txt", Marked(""));
  Write("usr/share/ornavek/unmarked.txt", "plain\r\n");
  SetProgramDirectory(dir + "usr/bin/");
  fs::create_directories(dir + "home/voices");
  gSettings.SetText(SettingsText::VoiceDirectory, dir + "home/voices/");
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList), 2);
  EXPECT_EQ(gVoiceListFiles, (Lines{dir + "usr/share/ornavek/General MIDI.txt", dir + "usr/share/ornavek/Mine.txt"}));
  EXPECT_TRUE(seam.dialogTitles.empty());

  Write("home/voices/Mine.txt", Marked(""));
  Write("home/voices/Own.txt", Marked(""));
  // The voice-file directory has not changed, so without this the two new files would not be
  // noticed.
  gVoiceListFiles.clear();
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList), 3);
  // Mine.txt exists in both places and appears once, so the count is 3 and not 4. Names are
  // ordered within each source, which leaves General MIDI last.
  EXPECT_EQ(gVoiceListFiles, (Lines{dir + "home/voices/Mine.txt", dir + "home/voices/Own.txt",
                                    dir + "usr/share/ornavek/General MIDI.txt"}));
  EXPECT_EQ(gVoice.voiceList.items, (Lines{"Mine", "Own", "General MIDI"}));
}

TEST_F(VoiceDirectoryTest, ADirectoryWithoutTextFilesAsksForAnother) {
  const std::string lists = dir + "lists/";
  Write("lists/gm.txt", Marked(""));
  // The only text file lies in a subfolder, which is not searched, so the dialog opens. The answer
  // has no final separator; the stored setting gets one.
  seam.fileAnswers = {dir + "lists"};
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList), 1);
  EXPECT_EQ(seam.dialogTitles, Lines{"Open Voice List Directory..."});
  EXPECT_EQ(seam.dialogDirectories, Lines{dir});
  EXPECT_EQ(gSettings.Text(SettingsText::VoiceDirectory), lists);
  // The choice is saved at once.
  SettingsRecord saved;
  ASSERT_EQ(ReadSettings(SettingsFilePath(), saved), kSettingsSize);
  EXPECT_EQ(saved.Text(SettingsText::VoiceDirectory), lists);
  EXPECT_EQ(gVoice.voiceList.items, Lines{"gm"});
}

TEST_F(VoiceDirectoryTest, ACancelledQuestionKeepsTheDirectoryAndTheList) {
  gVoice.voiceList.items = {"shown before"};
  gVoice.listMode = VoiceWindowState::kVoiceMode;
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList), 0);
  EXPECT_EQ(seam.dialogTitles.size(), 1u);
  EXPECT_EQ(gSettings.Text(SettingsText::VoiceDirectory), dir);
  EXPECT_FALSE(fs::exists(SettingsFilePath()));
  EXPECT_EQ(gVoice.voiceList.items, Lines{"shown before"});
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
  // Without asking, nothing is asked.
  EXPECT_EQ(ListVoiceListFiles(gVoice.voiceList, false), 0);
  EXPECT_EQ(seam.dialogTitles.size(), 1u);
}

TEST_F(VoiceDirectoryTest, ChooseDirectoryStartsInAnExistingDirectory) {
  // The first two answers show that one final separator results whether or not the choice has it;
  // the cancelled third stays empty instead of becoming a slash.
  seam.fileAnswers = {"/chosen", "/chosen/", ""};
  EXPECT_EQ(ChooseDirectory("T", dir), "/chosen/");
  EXPECT_EQ(ChooseDirectory("T", dir + "missing/"), "/chosen/");
  EXPECT_EQ(ChooseDirectory("T", ""), "");
  EXPECT_EQ(seam.dialogDirectories, (Lines{dir, fs::current_path().string(), fs::current_path().string()}));
}

TEST_F(VoiceDirectoryTest, ListRecordsNamesTheRecordFiles) {
  gSettings.SetText(SettingsText::RecordDirectory, dir + "records/");
  fs::create_directories(dir + "records");
  // The placeholder is put in the box and selected, yet the return value is 0, so the item count
  // is not the number of recordings.
  EXPECT_EQ(ListRecords(gVoice.recordCombo), 0);
  EXPECT_EQ(gVoice.recordCombo.items, Lines{"No recordings yet..."});
  EXPECT_EQ(gVoice.recordCombo.selected, 0);

  Write("records/Song B.ovk", "");
  Write("records/a.ovk", "");
  Write("records/notes.txt", "");
  // The empty result was not remembered, so the new files are found without a change of directory.
  // The name a comes before Song B because the order ignores case.
  EXPECT_EQ(ListRecords(gVoice.recordCombo), 2);
  EXPECT_EQ(gVoice.recordCombo.items, (Lines{"a", "Song B"}));
  EXPECT_EQ(gVoice.recordCombo.selected, 0);
  // Gathered once per directory.
  Write("records/c.ovk", "");
  EXPECT_EQ(ListRecords(gVoice.recordCombo), 2);
  Write("more/x.ovk", "");
  gSettings.SetText(SettingsText::RecordDirectory, dir + "more");
  EXPECT_EQ(ListRecords(gVoice.recordCombo), 1);
  EXPECT_EQ(gVoice.recordCombo.items, Lines{"x"});
}

TEST_F(VoiceDirectoryTest, SearchWritesOneLinePerFileWithMatches) {
  Write("one.txt",
        Marked("[MSB LSB PRG VOICES]\r\n0;0;0;Piano;\r\n0;0;1;Piano 2;\r\n0;0;2;E.Piano;\r\n0;0;3;Organ;\r\n"));
  Write("two.txt", Marked("[MSB LSB PRG VOICES]\r\n0;0;16;Organ;\r\n"));
  ASSERT_EQ(ListVoiceListFiles(gVoice.voiceList), 2);
  ASSERT_EQ(LoadVoiceList(dir + "two.txt"), 1);
  // two.txt is loaded while the matches are in one.txt, so a search that loaded files into
  // gVoiceList would show up as changed blocks.
  const auto blocks = gVoiceList.blocks;
  gVoice.listMode = VoiceWindowState::kDirectoryMode;
  monitor::Append("before");
  SearchProgramName("Piano");
  // E.Piano contains the text and makes the third match; two.txt has none and gets no line.
  EXPECT_EQ(monitor::AllTexts(), (Lines{"before", "Piano\tfound\t3\ttimes in\tone"}));
  // The loaded voice list is untouched.
  EXPECT_EQ(gVoiceList.blocks, blocks);
  SearchProgramName("");
  SearchProgramName("Harp");
  EXPECT_EQ(monitor::Count(), 2u);
  // Only while the box lists files.
  gVoice.listMode = VoiceWindowState::kVoiceMode;
  // Both files hold Organ, so in directory mode this would add two lines.
  SearchProgramName("Organ");
  EXPECT_EQ(monitor::Count(), 2u);
}

}  // namespace
