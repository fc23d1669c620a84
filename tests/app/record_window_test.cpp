// The record controls of the voice-list window, remove-mode clicks on the monitor list and
// .ovk files dropped or named on the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/startup.h"
#include "app/voice_window.h"
#include "base/file_io.h"
#include "base/hooks.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "records/records.h"
#include "voices/voice_directory.h"
#include "smf/midi_file_reader.h"
#include "support/port_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

// Records and MIDI files go to folders of the case's own; "Out A" is open.
struct RecordWindowTest : PortFixture {
  std::string dir;
  std::string records;
  std::string midi;

  void SetUp() override {
    PortFixture::SetUp();
    std::string pattern = (fs::temp_directory_path() / "ovk-recwin-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    records = dir + "records/";
    midi = dir + "midi/";
    fs::create_directories(records);
    fs::create_directories(midi);
    SetProgramDirectory(dir);
    FillFirstRunSettings(gSettings);
    gSettings.SetText(SettingsText::RecordDirectory, records);
    gSettings.SetText(SettingsText::MidiDirectory, midi);
    SetUpVoiceListWindow();
    ClickOutput(0);
    Restart();
  }
  void TearDown() override {
    PortFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  static void Restart() {
    monitor::Clear();
    virtualmidi::ClearSent();
  }
  void WriteRecord(const std::string& name, const std::string& text) const {
    std::ofstream(records + name + ".ovk", std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    auto bytes = ReadWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
  }
  // A selection sent while recording, as the voice sender reports it.
  static void Sent(int kind, std::initializer_list<int> bytes, const std::string& text, int mode = 0) {
    gSelectionKind = kind;
    int i = 0;
    for (int b : bytes) gSelectionBytes[i++] = static_cast<std::uint8_t>(b);
    gHooks.recordStep(text, "", mode);
  }
  static std::size_t LineOf(const std::string& text) {
    const Texts lines = monitor::AllTexts();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == text) return i;
    ADD_FAILURE() << "no monitor line " << text;
    return lines.size();
  }
};

TEST_F(RecordWindowTest, ANewRecordIsRecordedAndWrittenWhenTheToggleIsReleased) {
  monitor::Append("old line");
  seam.textAnswers = {"Take"};
  ClickNewRecord();
  EXPECT_EQ(seam.dialogTitles.back(), "Record Name.");
  // The old lines go; the one left says that recording runs.
  EXPECT_EQ(monitor::AllTexts(), Texts{"OVK Recording Started\t" + records + "Take.ovk"});
  EXPECT_TRUE(gVoice.recording);
  EXPECT_TRUE(gVoice.recordEnabled);
  EXPECT_FALSE(gVoice.newRecordEnabled);
  EXPECT_FALSE(gVoice.removeEnabled);
  // The combo shows the new record (the placeholder of an empty folder goes).
  EXPECT_EQ(gVoice.recordCombo.items, Texts{"Take"});
  EXPECT_EQ(gVoice.recordCombo.selected, 0);
  EXPECT_EQ(gVoice.recordComboText, "Take");

  Sent(selection::kMsbLsbPrgVoice, {121, 1, 5}, "121;1;5;Piano;");
  Sent(selection::kController, {0, 0, 100, 0, 0, 7}, "Volume");
  ClickRecord(false);
  EXPECT_EQ(Read(records + "Take.ovk"), "4;0;121;1;5;Piano;\r\n10;0;7;100;Volume;\r\n");
  EXPECT_TRUE(gVoice.removeEnabled);
  EXPECT_TRUE(gVoice.playRecordEnabled);
  EXPECT_TRUE(gVoice.sendOnChnEnabled);
  EXPECT_TRUE(gVoice.newRecordEnabled);
  EXPECT_EQ(gVoice.recordName, records + "Take.ovk");

  // Pressed again, the toggle appends to the same record and file.
  ClickRecord(true);
  EXPECT_FALSE(gVoice.newRecordEnabled);
  Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
  ClickRecord(false);
  EXPECT_EQ(Read(records + "Take.ovk"), "4;0;121;1;5;Piano;\r\n10;0;7;100;Volume;\r\n1;0;9;Glock;\r\n");
  EXPECT_TRUE(seam.boxes.empty());
}

// Recording is seen in the monitor while it runs, and where the record's file is when it
// is saved or opened.
TEST_F(RecordWindowTest, TheMonitorSaysWhenRecordingRunsAndWhereTheRecordIs) {
  WriteRecord("Session", "1;0;5;Harp;\r\n");
  const struct {
    const char* what;
    std::function<void()> act;
    std::string line;
  } steps[] = {
      {"a new record",
       [this] {
         seam.textAnswers = {"Take"};
         ClickNewRecord();
       },
       "OVK Recording Started\t" + records + "Take.ovk"},
      {"stopped without a step", [] { ClickRecord(false); },
       "OVK Recording Stopped, Nothing Recorded\t" + records + "Take.ovk"},
      {"a record opened from the combo", [] { ChangeRecordCombo("Session"); },
       "OVK Record Opened\t" + records + "Session.ovk"},
      {"recording into it", [] { ClickRecord(true); }, "OVK Recording Started\t" + records + "Session.ovk"},
      {"stopped with a step",
       [this] {
         Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
         ClickRecord(false);
       },
       "OVK Record Saved\t" + records + "Session.ovk"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(LastLine(), step.line);
    EXPECT_EQ(monitor::Selected(), static_cast<int>(monitor::Count()) - 1);
  }
}

TEST_F(RecordWindowTest, StoppingAnEmptyRecordingOnlyOffersANewRecord) {
  seam.textAnswers = {"Nothing"};
  ClickNewRecord();
  ClickRecord(false);
  EXPECT_FALSE(fs::exists(records + "Nothing.ovk"));
  EXPECT_TRUE(gVoice.newRecordEnabled);
  EXPECT_FALSE(gVoice.playRecordEnabled);
}

TEST_F(RecordWindowTest, ACancelledNameLeavesNoRecordToRecordInto) {
  WriteRecord("Session", "1;0;5;Harp;\r\n");
  ChangeRecordCombo("Session");
  ASSERT_TRUE(gVoice.recordEnabled);
  monitor::Append("a line");
  ClickNewRecord();  // cancelled
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_TRUE(records::gRecord.lines.empty());
  EXPECT_FALSE(gVoice.removeEnabled);
  // Recording now would write a single step over the file of the record before.
  EXPECT_FALSE(gVoice.recordEnabled);
  EXPECT_TRUE(gVoice.newRecordEnabled);
  EXPECT_EQ(Read(records + "Session.ovk"), "1;0;5;Harp;\r\n");
}

TEST_F(RecordWindowTest, ARecordChosenInTheComboIsOpened) {
  WriteRecord("Session", "1;0;5;Harp;\n10;0;7;90;Vol;\n");
  ListRecordCombo();
  ASSERT_EQ(gVoice.recordCombo.items, Texts{"Session"});
  ChangeRecordCombo("Session");
  EXPECT_EQ(records::gRecord.lines, (Texts{"1;0;5;Harp;", "10;0;7;90;Vol;"}));
  EXPECT_EQ(gVoice.recordName, records + "Session.ovk");
  EXPECT_TRUE(gVoice.removeEnabled && gVoice.playRecordEnabled && gVoice.sendOnChnEnabled && gVoice.recordEnabled);
  // Recording into it adds after the last line.
  ClickRecord(true);
  Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
  ClickRecord(false);
  EXPECT_EQ(Read(records + "Session.ovk"), "1;0;5;Harp;\r\n10;0;7;90;Vol;\r\n1;0;9;Glock;\r\n");

  // A record that cannot be read: the box, an empty record and nothing to play or record.
  ChangeRecordCombo("Gone");
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].text, "OVK could not open the file!");
  EXPECT_TRUE(records::gRecord.lines.empty());
  EXPECT_FALSE(gVoice.recordEnabled);
  EXPECT_FALSE(gVoice.playRecordEnabled);
  // The placeholder of an empty folder is no record.
  gVoice.recordCombo = {{"No recordings yet..."}, 0};
  fs::remove(records + "Session.ovk");
  ListRecordCombo();
  ChangeRecordCombo("No recordings yet...");
  EXPECT_EQ(seam.boxes.size(), 1u);
}

TEST_F(RecordWindowTest, ChoosingAnotherRecordWhileRecordingWritesTheFirstOne) {
  WriteRecord("Other", "1;0;5;Harp;\r\n");
  seam.textAnswers = {"First"};
  ClickNewRecord();
  Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
  ChangeRecordCombo("Other");
  EXPECT_FALSE(gVoice.recording);
  EXPECT_EQ(Read(records + "First.ovk"), "1;0;9;Glock;\r\n");
  EXPECT_EQ(records::gRecord.lines, Texts{"1;0;5;Harp;"});
}

TEST_F(RecordWindowTest, PlayAndSendOnChn) {
  WriteRecord("Session", "4;0;121;1;5;Piano;\r\n10;3;7;100;Volume;\r\n");
  ChangeRecordCombo("Session");
  gVoice.sendMsbLsb = true;
  monitor::Append("before");
  ClickPlayRecord();
  EXPECT_EQ(virtualmidi::SentBytes(0), (Bytes{0xB0, 0x00, 0x79, 0xB0, 0x20, 0x01, 0xC0, 0x05, 0xB3, 0x07, 0x64}));
  EXPECT_EQ(monitor::Text(0), "Channel\t0\tController\t 0\tValue\t121");
  EXPECT_EQ(monitor::Count(), 4u);
  EXPECT_EQ(gNotes.outputChannel, 3);

  // The toggle opens the pop-up; channel 10 replays on 9 and releases the toggle.
  Restart();
  EXPECT_TRUE(ClickSendOnChn(true));
  EXPECT_TRUE(gVoice.sendOnChn);
  RunVoiceMenuCommand(voicemenu::kFirstChannel + 9);
  EXPECT_EQ(virtualmidi::SentBytes(0), (Bytes{0xB9, 0x00, 0x79, 0xB9, 0x20, 0x01, 0xC9, 0x05, 0xB9, 0x07, 0x64}));
  EXPECT_EQ(gVoice.recordChannel, 9);
  EXPECT_FALSE(gVoice.sendOnChn);
  EXPECT_EQ(gNotes.outputChannel, 9);
  EXPECT_EQ(gMain.channelSpin, 9);
  EXPECT_EQ(monitor::Text(0), "Channel\t9\tController\t 0\tValue\t121");

  // Dismissed without a choice: the toggle stays down and Play uses the last channel.
  Restart();
  EXPECT_TRUE(ClickSendOnChn(true));
  ClickPlayRecord();
  EXPECT_EQ(virtualmidi::SentBytes(0).back(), 0x64);
  EXPECT_EQ(virtualmidi::SentBytes(0).front(), 0xB9);
  EXPECT_FALSE(ClickSendOnChn(false));
  ChooseRecordChannel(0);
  ChooseRecordChannel(17);
  EXPECT_EQ(gVoice.recordChannel, 9);
}

TEST_F(RecordWindowTest, SendOnChnBeforeAnyChoiceUsesChannelOne) {
  WriteRecord("Session", "10;3;7;100;Volume;\r\n");
  ChangeRecordCombo("Session");
  ClickSendOnChn(true);
  ClickPlayRecord();
  EXPECT_EQ(virtualmidi::SentBytes(0), (Bytes{0xB0, 0x07, 0x64}));
}

// Removing one of three steps and releasing the toggle leaves a file of exactly two lines.
TEST_F(RecordWindowTest, RemoveModeLeavesTheFileWithoutTheRemovedStep) {
  WriteRecord("Session", "4;0;121;1;5;Piano;\r\n10;0;7;100;Volume;\r\n3;0;1;10;Organ;\r\n");
  ChangeRecordCombo("Session");
  gVoice.sendMsbLsb = true;
  ClickPlayRecord();
  ASSERT_EQ(monitor::Count(), 6u);
  ClickRemoveRecording(true);
  EXPECT_EQ(monitor::TextColour(), monitor::kTextRed);
  EXPECT_EQ(gVoice.rememberedLineCount, 6u);
  // The third step: its two lines go.
  ClickMonitorLine(static_cast<int>(LineOf("Channel\t0\tProgram\t10\tOrgan")));
  EXPECT_EQ(monitor::AllTexts(),
            (Texts{"Channel\t0\tController\t 0\tValue\t121", "Channel\t0\tController\t32\tValue\t1",
                   "Channel\t0\tProgram\t5\tPiano", "Channel \t0\tController\t7\tValue\t100\tVolume"}));
  ClickRemoveRecording(false);
  EXPECT_EQ(monitor::TextColour(), monitor::kTextBlack);
  EXPECT_EQ(Read(records + "Session.ovk"), "4;0;121;1;5;Piano;\r\n10;0;7;100;Volume;\r\n");
  EXPECT_EQ(records::gRecord.lines, (Texts{"4;0;121;1;5;Piano;", "10;0;7;100;Volume;"}));
  EXPECT_TRUE(seam.boxes.empty());
}

// After a pass that deleted steps, the monitor lines' record positions follow the record:
// a second pass, without a replay in between, removes the steps the clicked lines show.
TEST_F(RecordWindowTest, ASecondRemovePassRemovesTheStepItsLineShows) {
  const std::string file = "1;0;1;A;\r\n4;0;121;1;2;B;\r\n1;0;3;C;\r\n1;0;4;D;\r\n";
  struct Case {
    const char* name;
    Texts first;   // program lines clicked in the first pass
    Texts second;  // and in the second
    const char* left;
  };
  const Case cases[] = {
      {"a step before the one clicked next", {"A"}, {"C"}, "4;0;121;1;2;B;\r\n1;0;4;D;\r\n"},
      {"two steps, then the last", {"A", "C"}, {"D"}, "4;0;121;1;2;B;\r\n"},
      {"a step of three lines, then one after it", {"B"}, {"D"}, "1;0;1;A;\r\n1;0;3;C;\r\n"},
      {"the last, then the first", {"D"}, {"A"}, "4;0;121;1;2;B;\r\n1;0;3;C;\r\n"},
      {"three passes' worth in two", {"B", "C"}, {"A", "D"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecord("Session", file);
    ChangeRecordCombo("Session");
    gVoice.sendMsbLsb = true;
    ClickPlayRecord();
    for (const Texts* pass : {&c.first, &c.second}) {
      ClickRemoveRecording(true);
      for (const std::string& name : *pass) {
        const Texts lines = monitor::AllTexts();
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
          return line.size() > name.size() + 1 &&
                 line.compare(line.size() - name.size() - 1, std::string::npos, "\t" + name) == 0;
        });
        ASSERT_NE(at, lines.end()) << name;
        ClickMonitorLine(static_cast<int>(at - lines.begin()));
      }
      ClickRemoveRecording(false);
    }
    EXPECT_EQ(Read(records + "Session.ovk"), c.left);
    gVoice.sendMsbLsb = false;
  }
  EXPECT_TRUE(seam.boxes.empty());
}

// The lines that carry record positions belong to the record they were played from: once
// another record is the current one, a click on them removes nothing of it.
TEST_F(RecordWindowTest, AnotherRecordTakesTheOldRecordsLinesAway) {
  const std::string other = "1;0;7;X;\r\n1;0;8;Y;\r\n1;0;9;Z;\r\n";
  std::ofstream(dir + "b.syx", std::ios::binary) << std::string("\xF0\x01\xF7", 3);
  struct Case {
    const char* name;
    std::function<void(RecordWindowTest&)> change;
  };
  const Case cases[] = {
      {"chosen in the combo", [](RecordWindowTest&) { ChangeRecordCombo("Other"); }},
      {"a .syx file dropped", [](RecordWindowTest& t) { DropFiles({t.dir + "b.syx"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecord("Session", "1;0;1;A;\r\n1;0;2;B;\r\n");
    WriteRecord("Other", other);
    ListRecordCombo();
    ChangeRecordCombo("Session");
    ClickPlayRecord();
    monitor::Append("a line of no record");
    c.change(*this);
    for (std::size_t i = 0; i < monitor::Count(); ++i) EXPECT_FALSE(monitor::IsRecordPosition(i)) << monitor::Text(i);
    EXPECT_NE(std::find(monitor::AllTexts().begin(), monitor::AllTexts().end(), "a line of no record"),
              monitor::AllTexts().end());
    ClickRemoveRecording(true);
    for (int i = static_cast<int>(monitor::Count()) - 1; i >= 0; --i) ClickMonitorLine(i);
    ClickRemoveRecording(false);
    EXPECT_EQ(Read(records + "Other.ovk"), other);
    EXPECT_EQ(Read(records + "Session.ovk"), "1;0;1;A;\r\n1;0;2;B;\r\n");
    Restart();
  }
}

// A new record named as an existing one replaces it only when the user says so.
TEST_F(RecordWindowTest, ANewRecordWithAnExistingNameAsksFirst) {
  const std::string twelve = "10;0;7;1;A;\r\n10;0;7;2;B;\r\n10;0;7;3;C;\r\n";
  struct Case {
    const char* name;
    std::deque<std::string> names;
    std::deque<ui::Answer> answers;
    int questions;
    const char* takeFile;   // Take.ovk afterwards
    const char* otherFile;  // Other.ovk afterwards; null: not there
  };
  const Case cases[] = {
      {"replaced when asked for", {"Take"}, {ui::Answer::Yes}, 1, "1;0;9;Glock;\r\n", nullptr},
      {"another name after No", {"Take", "Other"}, {ui::Answer::No}, 1, nullptr, "1;0;9;Glock;\r\n"},
      {"No, then cancelled", {"Take"}, {ui::Answer::No}, 1, nullptr, nullptr},
      {"a name of no record", {"Other"}, {}, 0, nullptr, "1;0;9;Glock;\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecord("Take", twelve);
    fs::remove(records + "Other.ovk");
    seam.textAnswers = c.names;
    seam.answers = c.answers;
    seam.questions.clear();
    ClickNewRecord();
    EXPECT_EQ(static_cast<int>(seam.questions.size()), c.questions);
    if (c.questions > 0 && !seam.questions.empty())
      EXPECT_EQ(seam.questions[0],
                "Record Name.\n" + records + "Take.ovk exists already.\r\rReplace it with the new record?");
    Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
    ClickRecord(false);
    EXPECT_EQ(Read(records + "Take.ovk"), c.takeFile ? c.takeFile : twelve);
    EXPECT_EQ(Read(records + "Other.ovk"), c.otherFile ? c.otherFile : "<missing>");
  }
}

// Steps whose save failed are dropped only when the user says so: a new record, another
// record or a dropped file asks first, and a No keeps them (and the record) as they are.
TEST_F(RecordWindowTest, UnsavedStepsAreNotDroppedWithoutAsking) {
  WriteRecord("Other", "1;0;7;X;\r\n");
  std::ofstream(dir + "b.syx", std::ios::binary) << std::string("\xF0\x01\xF7", 3);
  struct Case {
    const char* name;
    std::function<void(RecordWindowTest&)> next;
  };
  const Case cases[] = {
      {"new record", [](RecordWindowTest&) { ClickNewRecord(); }},
      {"another record chosen", [](RecordWindowTest&) { ChangeRecordCombo("Other"); }},
      {"a file dropped", [](RecordWindowTest& t) { DropFiles({t.dir + "b.syx"}); }},
  };
  for (const Case& c : cases) {
    for (ui::Answer answer : {ui::Answer::No, ui::Answer::Yes}) {
      SCOPED_TRACE(std::string(c.name) + (answer == ui::Answer::Yes ? ", dropped" : ", kept"));
      ListRecordCombo();
      seam.textAnswers = {"Take"};
      ClickNewRecord();
      Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
      Sent(selection::kPrgVoice, {0, 0, 10}, "10;Harp;");
      // Where the file should go there is a folder: the save fails.
      fs::create_directories(records + "Take.ovk/inside");
      seam.boxes.clear();
      ClickRecord(false);
      ASSERT_EQ(seam.boxes.size(), 1u);
      seam.questions.clear();
      seam.answers = {answer};
      seam.textAnswers = {};
      c.next(*this);
      ASSERT_EQ(seam.questions.size(), 1u);
      EXPECT_EQ(seam.questions[0], "Information\nThe record could not be written to " + records +
                                       "Take.ovk, so its 2 steps are kept nowhere else.\r\rDrop them?");
      if (answer == ui::Answer::No) {
        EXPECT_EQ(records::gRecord.lines, (Texts{"1;0;9;Glock;", "1;0;10;Harp;"}));
        EXPECT_EQ(gVoice.recordName, "Take");
        EXPECT_EQ(gVoice.recordComboText, "Take");
        // Once the folder is gone, the record saves.
        fs::remove_all(records + "Take.ovk");
        ClickRecord(true);
        ClickRecord(false);
        EXPECT_EQ(Read(records + "Take.ovk"), "1;0;9;Glock;\r\n1;0;10;Harp;\r\n");
        EXPECT_FALSE(gVoice.recordUnsaved);
      } else {
        EXPECT_NE(records::gRecord.lines, (Texts{"1;0;9;Glock;", "1;0;10;Harp;"}));
        fs::remove_all(records + "Take.ovk");
      }
      fs::remove_all(records + "Take.ovk");
      ForgetRecord();
      Restart();
    }
  }
}

// A directory setting without its final separator (made by hand, or a path of exactly the
// field's 260 characters) still holds the files: the name is joined with a "/".
TEST_F(RecordWindowTest, RecordsAndExportsGoIntoTheirFolderWithOrWithoutTheSeparator) {
  // A folder path of exactly 260 characters, kept without a terminator.
  std::string exact = dir + std::string(200, 'a') + "/";
  exact += std::string(260 - exact.size(), 'b');
  ASSERT_EQ(exact.size(), kSettingsTextUnits);
  const std::string cases[] = {records, dir + "plain", exact};
  for (const std::string& folder : cases) {
    SCOPED_TRACE(folder);
    fs::create_directories(folder);
    gSettings.SetText(SettingsText::RecordDirectory, folder);
    gSettings.SetText(SettingsText::MidiDirectory, folder);
    ASSERT_EQ(gSettings.Text(SettingsText::RecordDirectory), folder);
    const std::string inside = folder.back() == '/' ? folder : folder + "/";
    seam.textAnswers = {"Take"};
    ClickNewRecord();
    Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
    ClickRecord(false);
    EXPECT_EQ(Read(inside + "Take.ovk"), "1;0;9;Glock;\r\n");
    ClickConvert();
    EXPECT_TRUE(fs::exists(inside + "Take.mid"));
    // The combo finds it there too.
    ListRecordCombo();
    ChangeRecordCombo("Take");
    EXPECT_EQ(records::gRecord.lines, Texts{"1;0;9;Glock;"});
    fs::remove(inside + "Take.ovk");
    ForgetRecord();
  }
  EXPECT_TRUE(seam.boxes.empty());
}

// A folder whose path the settings file cannot hold is refused with a box, not cut.
TEST_F(RecordWindowTest, AFolderTooLongForTheSettingsFileIsRefused) {
  const std::string longer = dir + std::string(200, 'a') + "/" + std::string(100, 'c') + "/";
  const std::size_t units = longer.size();
  ASSERT_GT(units, kSettingsTextUnits);
  fs::create_directories(longer);
  struct Case {
    const char* name;
    SettingsText field;
    std::function<void()> choose;
  };
  const Case cases[] = {
      {"records", SettingsText::RecordDirectory, [] { RunVoiceMenuCommand(voicemenu::kRecordingsDirectory); }},
      {"voice files", SettingsText::VoiceDirectory, [] { RunVoiceMenuCommand(voicemenu::kVoiceDirectory); }},
      {"sysex files", SettingsText::SysexDirectory, [] { RunVoiceMenuCommand(voicemenu::kSysexDirectory); }},
      {"MIDI files", SettingsText::MidiDirectory, [] { RunVoiceMenuCommand(voicemenu::kMidiDirectory); }},
      // An empty voice-file folder asks for another at "Load Voice List".
      {"voice files when none are found", SettingsText::VoiceDirectory, [] { ClickLoadVoiceList(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSettings.SetText(c.field, records);
    voices::gVoiceListFiles.clear();
    seam.boxes.clear();
    seam.fileAnswers = {longer};
    c.choose();
    EXPECT_EQ(gSettings.Text(c.field), records);
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].text, "The folder " + longer + " cannot be kept: its path has " + std::to_string(units) +
                                      " characters, and the settings file holds at most 260. Choose a folder with a "
                                      "shorter path.");
  }
}

TEST_F(RecordWindowTest, ClicksThatRemoveNothing) {
  const std::string file = "1;0;5;Harp;\r\n10;0;7;100;Volume;\r\n";
  WriteRecord("Session", file);
  ChangeRecordCombo("Session");
  ClickPlayRecord();
  monitor::Append("Channel\t0\tProgram\t9\tGlock");  // a live selection's line
  const Texts shown = monitor::AllTexts();

  // The toggle up: a click only selects.
  ClickMonitorLine(0);
  EXPECT_EQ(monitor::Selected(), 0);
  EXPECT_EQ(monitor::AllTexts(), shown);

  // In remove mode, a line without a record position changes nothing.
  ClickRemoveRecording(true);
  ClickMonitorLine(2);
  ClickMonitorLine(-1);
  ClickMonitorLine(99);
  EXPECT_EQ(monitor::AllTexts(), shown);
  EXPECT_EQ(records::gRecord.lines, (Texts{"1;0;5;Harp;", "10;0;7;100;Volume;"}));
  // With a MIDI file's events loaded the lines are that file's: nothing is removed.
  smf::gFileEvents = {{100000, 0x90, 60, 100}};
  ClickMonitorLine(0);
  EXPECT_EQ(monitor::AllTexts(), shown);
  smf::gFileEvents.clear();
  ClickRemoveRecording(false);
  EXPECT_EQ(Read(records + "Session.ovk"), file);
}

// Remove mode writes the record back to the file it came from, not to another record the
// combo may show.
TEST_F(RecordWindowTest, RemoveModeWritesTheRecordItsOwnFile) {
  WriteRecord("Kept", "10;0;7;1;A;\r\n");
  std::ofstream(dir + "dropped.ovk", std::ios::binary) << "1;0;5;Harp;\r\n10;0;7;100;Volume;\r\n";
  ListRecordCombo();
  ChangeRecordCombo("Kept");
  ClickRemoveRecording(true);
  ClickRemoveRecording(false);
  DropFiles({dir + "dropped.ovk"});
  EXPECT_EQ(gVoice.recordName, dir + "dropped.ovk");
  ClickRemoveRecording(true);
  ClickMonitorLine(static_cast<int>(LineOf("Channel\t0\tProgram\t5\tHarp")));
  ClickRemoveRecording(false);
  EXPECT_EQ(Read(dir + "dropped.ovk"), "10;0;7;100;Volume;\r\n");
  EXPECT_EQ(Read(records + "Kept.ovk"), "10;0;7;1;A;\r\n");
}

TEST_F(RecordWindowTest, ConvertWritesTheMidiFileNamedAfterTheRecord) {
  // An empty record: nothing.
  ClickConvert();
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_TRUE(fs::is_empty(midi));

  WriteRecord("Session", "1;0;5;Harpsichord;\r\n");
  ChangeRecordCombo("Session");
  monitor::Clear();
  ClickConvert();
  const std::string path = midi + "Session.mid";
  EXPECT_EQ(monitor::AllTexts(), Texts{"OVK Record Converted\t" + path});
  EXPECT_EQ(monitor::Selected(), 0);
  const auto bytes = ReadWholeFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 44u);

  // A file that cannot be written is not reported as converted.
  monitor::Clear();
  gSettings.SetText(SettingsText::MidiDirectory, dir + "no such folder/");
  ClickConvert();
  EXPECT_EQ(monitor::Count(), 0u);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].icon, ui::Icon::Warning);
  EXPECT_NE(seam.boxes[0].text.find(dir + "no such folder/Session.mid"), std::string::npos) << seam.boxes[0].text;
}

TEST_F(RecordWindowTest, AnOvkFileDroppedOrNamedIsReadAndPlayed) {
  const std::string path = dir + "state.ovk";
  std::ofstream(path, std::ios::binary) << "1;2;5;Harp;\r\n10;2;7;100;Volume;\r\n";
  OpenCommandLineFile(path);
  EXPECT_EQ(monitor::AllTexts(),
            (Texts{path, "Channel\t2\tProgram\t5\tHarp", "Channel \t2\tController\t7\tValue\t100\tVolume"}));
  EXPECT_FALSE(monitor::HasValue(0));
  EXPECT_EQ(monitor::Value(2), 1);
  EXPECT_TRUE(monitor::IsRecordPosition(2));
  EXPECT_EQ(virtualmidi::SentBytes(0), (Bytes{0xC2, 0x05, 0xB2, 0x07, 0x64}));
  EXPECT_EQ(records::gRecord.lines.size(), 2u);
  EXPECT_TRUE(gVoice.playRecordEnabled);
  EXPECT_EQ(gNotes.outputChannel, 2);

  // Dropped: the record before is replaced, not added to.
  Restart();
  DropFiles({path});
  EXPECT_EQ(records::gRecord.lines.size(), 2u);
  EXPECT_EQ(virtualmidi::SentBytes(0).size(), 5u);
}

TEST_F(RecordWindowTest, ADropWhileRecordingWritesTheRecordFirst) {
  seam.textAnswers = {"Live"};
  ClickNewRecord();
  Sent(selection::kPrgVoice, {0, 0, 9}, "9;Glock;");
  const std::string song = dir + "notes.txt";
  std::ofstream(song) << "text";
  DropFiles({song});  // not a usable file: the recording goes on
  EXPECT_TRUE(gVoice.recording);
  std::ofstream(dir + "b.syx", std::ios::binary) << std::string("\xF0\x01\xF7", 3);
  DropFiles({dir + "b.syx"});
  EXPECT_FALSE(gVoice.recording);
  EXPECT_EQ(Read(records + "Live.ovk"), "1;0;9;Glock;\r\n");
  EXPECT_TRUE(records::gRecord.lines.empty());
  EXPECT_FALSE(gVoice.recordEnabled);
}

}  // namespace
