/*
 * Drives the voice-list window through its click, slider and menu functions and checks the global
 * state they leave behind. The window's list has two modes: in directory mode a click loads a
 * file, in voice mode it picks a voice, and several cases turn on which mode is active. Dialogs do
 * not open; a case puts answers into the seam beforehand and reads the titles asked for
 * afterwards, and a dialog without an answer counts as cancelled. Many cases also check whether a
 * change reached the settings file or stayed in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "app/voice_window.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "support/port_fixture.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// The virtual ports of the port fixture, and a program directory of the case's own that
// holds two marked voice lists and one unmarked text file.
struct VoiceWindowTest : PortFixture {
  // Ends in a slash, because file names are simply appended to it.
  std::string dir;

  void SetUp() override {
    PortFixture::SetUp();
    std::string pattern = (fs::temp_directory_path() / "ovk-voicewin-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    FillFirstRunSettings(gSettings);
    // Programs 0 and 1 fall into the group 0 to 7 and program 9 into 8 to 15, so choosing a group
    // visibly changes the list.
    Write("Alpha.txt",
          "ORNAVEK DATA\r\n\r\n[MIN MAX VOICEGROUPS]\r\n0;7;Piano;\r\n8;15;Chromatic;\r\n\r\n"
          "[PRG VOICES]\r\n0;Grand;\r\n1;Bright;\r\n9;Glock;\r\n\r\n[CONTROLLERS]\r\n7;Volume;\r\n");
    // The first line marks it as a voice list, so it is listed, but it has no empty line and
    // therefore does not load.
    Write("Beta.txt", "ORNAVEK DATA\r\n");
    Write("notes.txt", "not a voice list\r\n");
  }
  void TearDown() override {
    PortFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  // Creates the folders on the way, so a name such as "rec/take.ovk" works, and replaces a file
  // that is already there.
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories(fs::path(dir + name).parent_path());
    std::ofstream(dir + name, std::ios::binary) << text;
  }
  // The directory is new for each case and the set-up fills the settings in memory only, so a file
  // found here was written by the case.
  bool SettingsWritten() const { return fs::exists(SettingsFilePath()); }
};

TEST_F(VoiceWindowTest, SetUpDisablesTheRecordControlsAndListsTheFiles) {
  // The state is first set to the opposite of what is expected, so the checks pass only if the
  // set-up really resets it.
  gSettings.SetUseRecordOutput(true);
  gVoice.slider1 = {90, true, "90"};
  gVoice.removeEnabled = gVoice.playRecordEnabled = gVoice.sendOnChnEnabled = gVoice.recordEnabled = true;
  SetUpVoiceListWindow();
  EXPECT_FALSE(gVoice.removeEnabled);
  EXPECT_FALSE(gVoice.playRecordEnabled);
  EXPECT_FALSE(gVoice.sendOnChnEnabled);
  EXPECT_FALSE(gVoice.recordEnabled);
  EXPECT_TRUE(gVoice.newRecordEnabled);
  EXPECT_TRUE(gVoice.useMidiOutputSetInOvk);
  for (const SliderState* slider : {&gVoice.slider1, &gVoice.slider2}) {
    EXPECT_EQ(slider->position, 3);
    EXPECT_FALSE(slider->enabled);
  }
  EXPECT_EQ(gVoice.recordCombo.items, Texts{"No recordings yet..."});
  EXPECT_EQ(gVoice.recordComboText, "No recordings yet...");
  // Names appear without their extension, and notes.txt is left out because it lacks the marking
  // first line.
  EXPECT_EQ(gVoice.voiceList.items, (Texts{"Alpha", "Beta"}));
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kDirectoryMode);
  EXPECT_TRUE(gVoice.searchEnabled);
  EXPECT_TRUE(gVoice.title.empty());
}

TEST_F(VoiceWindowTest, StartUpWithoutVoiceListsAsksNothing) {
  fs::remove(dir + "Alpha.txt");
  fs::remove(dir + "Beta.txt");
  fs::remove(dir + "notes.txt");
  std::vector<std::string> order;
  // The steps stand in for building and showing real windows; they note their order, and the
  // second one looks at the window's state at that moment.
  StartupWindowSteps steps;
  steps.buildVoiceListWindow = [&] { order.push_back("voices"); };
  steps.showMainWindow = [&] {
    order.push_back("show");
    // The window is set up between its building and the main window's showing.
    EXPECT_EQ(gVoice.recordCombo.items, Texts{"No recordings yet..."});
  };
  InitialiseApplication(steps);
  EXPECT_EQ(order, (Texts{"voices", "show"}));
  EXPECT_TRUE(seam.dialogTitles.empty());
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
  EXPECT_FALSE(gVoice.searchEnabled);
  ShutDown();
  EXPECT_TRUE(voices::gVoiceListFiles.empty());
}

TEST_F(VoiceWindowTest, AFileClickLoadsItAndTitlesTheWindow) {
  SetUpVoiceListWindow();
  // A kind is set beforehand so that the reset to kNone by loading can be seen.
  gSelectionKind = selection::kController;
  ClickVoiceListItem(0);
  EXPECT_EQ(gVoice.title, "Alpha - 3 voices");
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
  EXPECT_FALSE(gVoice.searchEnabled);
  EXPECT_EQ(gSelectionKind, selection::kNone);
  EXPECT_EQ(gVoice.voiceList.items, (Texts{"0 Grand", "1 Bright", "9 Glock"}));
  EXPECT_EQ(gVoice.groupCombo.items, (Texts{"Piano", "Chromatic"}));
  // The [CONTROLLERS] section gives two items, its own node and the entry Volume; groups and
  // voices go to the combo and the list instead.
  ASSERT_EQ(gVoice.messageTree.size(), 2u);

  // In voice mode a click is a voice: no file is loaded.
  ClickVoiceListItem(1);
  EXPECT_EQ(gVoice.title, "Alpha - 3 voices");
  EXPECT_EQ(gVoice.voiceList.selected, 1);

  // Back to the files; the second has no empty line and is not loaded.
  ClickLoadVoiceList();
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kDirectoryMode);
  EXPECT_TRUE(gVoice.searchEnabled);
  ClickVoiceListItem(1);
  // The title takes the clicked file's name even though loading failed, and its 2 equals the
  // number of file names still in the list.
  EXPECT_EQ(gVoice.title, "Beta - 2 voices");
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kDirectoryMode);
  EXPECT_TRUE(gVoice.searchEnabled);
  EXPECT_EQ(gVoice.voiceList.items, (Texts{"Alpha", "Beta"}));
  // The loaded list stays.
  EXPECT_EQ(gVoice.groupCombo.items.size(), 2u);
  // Item 5 does not exist in a list of two, and the click changes nothing.
  ClickVoiceListItem(5);
  EXPECT_EQ(gVoice.title, "Beta - 2 voices");
}

// A file that does not load says why in the monitor, in the words of --voice-list.
TEST_F(VoiceWindowTest, AVoiceListThatFailsToLoadSaysWhyInTheMonitor) {
  // The size is given separately because one case holds a zero byte, at which a plain C string
  // would end: 12 characters, the zero and two CR LF pairs make 17 bytes.
  const struct {
    const char* what;
    const char* bytes;  // nullptr: the file is gone by the click
    std::size_t size;
    std::string reason;
  } cases[] = {
      {"one line", "ORNAVEK DATA\r\n", 14,
       "has no empty line, so it is no voice list (sections are separated by empty lines)"},
      {"LF line ends", "ORNAVEK DATA\n\n[PRG VOICES]\n0;Grand;\n", 36,
       "has no empty line with CR LF line ends (its lines end in LF only; voice lists need CR LF)"},
      {"a zero byte before the empty line", "ORNAVEK DATA\0\r\n\r\n", 17,
       "has no empty line before the zero byte at offset 12, where its text ends"},
      {"gone", nullptr, 0, "cannot be read"},
  };
  SetUpVoiceListWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The files are listed before Beta.txt is changed or removed, so its entry is still there to
    // click even when the file is gone.
    ClickLoadVoiceList();
    ASSERT_GE(voices::gVoiceListFiles.size(), 2u);
    const std::string path = voices::gVoiceListFiles[1];
    if (c.bytes != nullptr)
      Write("Beta.txt", std::string(c.bytes, c.size));
    else
      fs::remove(path);
    monitor::Clear();
    ClickVoiceListItem(1);
    EXPECT_EQ(gVoice.listMode, VoiceWindowState::kDirectoryMode);
    EXPECT_EQ(LastLine(), path + " " + c.reason);
  }
}

TEST_F(VoiceWindowTest, AGroupChosenWhileTheFilesAreListedShowsVoicesAgain) {
  SetUpVoiceListWindow();
  ClickVoiceListItem(0);
  // Group 1 covers 8 to 15, which leaves only program 9 of the three.
  ChooseVoiceGroup(1);
  EXPECT_EQ(gVoice.voiceList.items, Texts{"9 Glock"});
  EXPECT_EQ(gVoice.groupCombo.selected, 1);
  ClickLoadVoiceList();
  // The groups of Alpha are still in memory while the files are listed, so choosing one switches
  // the list back to voices without loading anything.
  ChooseVoiceGroup(0);
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
  EXPECT_FALSE(gVoice.searchEnabled);
  EXPECT_EQ(voices::gVoiceList.entries, (Texts{"0;Grand;", "1;Bright;"}));
  // A voice click now is no file click.
  ClickVoiceListItem(1);
  EXPECT_EQ(gVoice.title, "Alpha - 3 voices");
  // There are only groups 0 and 1, so 7 is ignored and the earlier choice stays.
  ChooseVoiceGroup(7);
  EXPECT_EQ(gVoice.groupCombo.selected, 0);
}

TEST_F(VoiceWindowTest, LoadVoiceListAsksForADirectoryWhenThereAreNoTextFiles) {
  fs::remove(dir + "Alpha.txt");
  fs::remove(dir + "Beta.txt");
  fs::remove(dir + "notes.txt");
  // The list lies in a subfolder, so the program directory itself has no text file and the command
  // has to ask.
  Write("lists/gm.txt", "ORNAVEK DATA\r\n\r\n");
  seam.fileAnswers = {dir + "lists"};
  ClickLoadVoiceList();
  EXPECT_EQ(seam.dialogTitles, Texts{"Open Voice List Directory..."});
  EXPECT_EQ(gVoice.voiceList.items, Texts{"gm"});
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kDirectoryMode);
  EXPECT_TRUE(gVoice.searchEnabled);
  // A folder chosen through this dialog is saved at once, unlike those chosen with the directory
  // commands of the menu.
  EXPECT_TRUE(SettingsWritten());
}

TEST_F(VoiceWindowTest, DirectoryCommandsStoreTheChosenFolder) {
  struct Case {
    int id;
    const char* title;
    SettingsText field;
  } cases[] = {
      {voicemenu::kRecordingsDirectory,
       "One Time Start to build up Preferences\r\rChoose the directory to save OVK User Redorings.",
       SettingsText::RecordDirectory},
      {voicemenu::kVoiceDirectory,
       "One Time Start to build up Preferences\r\rChoose the directory where to load the OVK User Voice files.",
       SettingsText::VoiceDirectory},
      {voicemenu::kSysexDirectory,
       "One Time Start to build up Preferences\r\rChoose the directory to load or save Sysex files.",
       SettingsText::SysexDirectory},
      {voicemenu::kMidiDirectory, "One Time Start to build up Preferences\r\rChoose the directory to load MIDI files.",
       SettingsText::MidiDirectory},
  };
  for (const Case& c : cases) {
    // The cancelled run at the end of each pass logs a title and a directory too, so both logs are
    // emptied before the next one.
    seam.dialogTitles.clear();
    seam.dialogDirectories.clear();
    gSettings.SetText(c.field, dir);
    // The answer has no closing slash; the stored directory must have one, since file names are
    // appended to it.
    seam.fileAnswers = {dir + "chosen"};
    RunVoiceMenuCommand(c.id);
    EXPECT_EQ(seam.dialogTitles, Texts{c.title});
    EXPECT_EQ(seam.dialogDirectories, Texts{dir});
    EXPECT_EQ(gSettings.Text(c.field), dir + "chosen/");
    // Cancelled: the directory stays.
    RunVoiceMenuCommand(c.id);
    EXPECT_EQ(gSettings.Text(c.field), dir + "chosen/");
  }
  // Kept in memory only.
  EXPECT_FALSE(SettingsWritten());
}

TEST_F(VoiceWindowTest, ANewRecordingsDirectoryRefillsTheRecordCombo) {
  Write("rec/take.ovk", "");
  SetUpVoiceListWindow();
  // The recording lies in rec/, which is not the recordings directory yet, so the combo still
  // shows its placeholder.
  EXPECT_EQ(gVoice.recordCombo.items, Texts{"No recordings yet..."});
  seam.fileAnswers = {dir + "rec/"};
  RunVoiceMenuCommand(voicemenu::kRecordingsDirectory);
  EXPECT_EQ(gVoice.recordCombo.items, Texts{"take"});
  EXPECT_EQ(gVoice.recordComboText, "take");
}

TEST_F(VoiceWindowTest, ANewVoiceDirectoryIsListedByTheNextLoadVoiceList) {
  SetUpVoiceListWindow();
  Write("other/Gamma.txt", "ORNAVEK DATA\r\n\r\n");
  seam.fileAnswers = {dir + "other/"};
  RunVoiceMenuCommand(voicemenu::kVoiceDirectory);
  // The menu command sets the directory; the list is checked after this click, which reads the new
  // folder and shows Gamma in place of Alpha and Beta.
  ClickLoadVoiceList();
  EXPECT_EQ(gVoice.voiceList.items, Texts{"Gamma"});
}

TEST_F(VoiceWindowTest, ShowAndSaveTheDirectories) {
  gSettings.SetText(SettingsText::RecordDirectory, "/r/");
  gSettings.SetText(SettingsText::VoiceDirectory, "/v/");
  gSettings.SetText(SettingsText::SysexDirectory, "/s/");
  gSettings.SetText(SettingsText::MidiDirectory, "/m/");
  RunVoiceMenuCommand(voicemenu::kShowDirectories);
  EXPECT_EQ(Lines(), (Texts{"Directory User OVK Recordings\t/r/", "Directory User Voice Files\t/v/",
                            "Directory Sysex Files\t\t/s/", "Directory MIDI Files\t\t/m/"}));
  EXPECT_FALSE(SettingsWritten());
  RunVoiceMenuCommand(voicemenu::kSaveDirectories);
  SettingsRecord saved;
  // A returned count of kSettingsSize means that a whole record was read, so the text below comes
  // from the file and not from memory.
  ASSERT_EQ(ReadSettings(SettingsFilePath(), saved), kSettingsSize);
  EXPECT_EQ(saved.Text(SettingsText::MidiDirectory), "/m/");
}

TEST_F(VoiceWindowTest, SysexBufferSizeHasAMinimumAndIsWritten) {
  // Answers below 128, or without a number, give 128, and one too large for 32 bits gives the
  // largest value, 2147483647. The cancelled case follows one that left 128, so it does not show
  // whether cancelling keeps or resets the size.
  struct Case {
    const char* answer;  // nullptr: cancelled
    std::int32_t size;
  } cases[] = {
      {"2048", 2048}, {"50", 128}, {"-5", 128}, {"no number", 128}, {nullptr, 128}, {"99999999999", 2147483647},
  };
  for (const Case& c : cases) {
    // Removing the file before each run proves that every run writes it again, the cancelled one
    // included.
    fs::remove(SettingsFilePath());
    seam.dialogTitles.clear();
    if (c.answer) seam.textAnswers = {c.answer};
    RunVoiceMenuCommand(voicemenu::kSysexBufferSize);
    EXPECT_EQ(seam.dialogTitles, Texts{"Sysex Buffer Size."});
    EXPECT_EQ(gSettings.SysexBufferSize(), c.size) << (c.answer ? c.answer : "cancelled");
    SettingsRecord saved;
    EXPECT_EQ(ReadSettings(SettingsFilePath(), saved), kSettingsSize);
    EXPECT_EQ(saved.SysexBufferSize(), c.size);
  }
}

TEST_F(VoiceWindowTest, TheInterveningTimeIsKeptInMemory) {
  // The number at the start of the answer counts, so "7 ms" gives 7; an empty or cancelled answer
  // gives 0.
  struct Case {
    const char* answer;
    std::int32_t ms;
  } cases[] = {{"25", 25}, {"", 0}, {"7 ms", 7}, {nullptr, 0}};
  for (const Case& c : cases) {
    // The 99 fits none of the expected values, so a command that left the old time in place would
    // be noticed.
    gSettings.SetInterveningTime(99);
    seam.dialogTitles.clear();
    if (c.answer) seam.textAnswers = {c.answer};
    RunVoiceMenuCommand(voicemenu::kInterveningTime);
    EXPECT_EQ(seam.dialogTitles, Texts{"Pause Duration Between Sending Sysex Data."});
    EXPECT_EQ(gSettings.InterveningTime(), c.ms);
  }
  EXPECT_FALSE(SettingsWritten());
}

TEST_F(VoiceWindowTest, CheckItemsToggle) {
  struct Case {
    int id;
    // A pointer to the member lets one loop check a different flag for each menu id.
    bool VoiceWindowState::*check;
  } cases[] = {
      {voicemenu::kSlidersSendContinu, &VoiceWindowState::slidersSendContinu},
      {voicemenu::kUseRunningStatus, &VoiceWindowState::useRunningStatus},
      {voicemenu::kUseMidiOutputSetInOvk, &VoiceWindowState::useMidiOutputSetInOvk},
      {voicemenu::kUseMidiConnections, &VoiceWindowState::useMidiConnections},
  };
  for (const Case& c : cases) {
    RunVoiceMenuCommand(c.id);
    EXPECT_TRUE(gVoice.*c.check) << c.id;
    // ToggleMenuCheck returns the new state: 0 after switching off, 1 after switching on. The loop
    // therefore leaves each of the four items checked.
    EXPECT_EQ(ToggleMenuCheck(c.id), 0);
    EXPECT_FALSE(gVoice.*c.check);
    EXPECT_EQ(ToggleMenuCheck(c.id), 1);
  }
  // This item has no check mark to toggle, and the result is 0.
  EXPECT_EQ(ToggleMenuCheck(voicemenu::kShowDirectories), 0);
  // "Use MIDI Output Set In OVK Records" goes into the settings record, not yet the file.
  RunVoiceMenuCommand(voicemenu::kUseMidiOutputSetInOvk);
  EXPECT_FALSE(gVoice.useMidiOutputSetInOvk);
  EXPECT_FALSE(gSettings.UseRecordOutput());
  RunVoiceMenuCommand(voicemenu::kUseMidiOutputSetInOvk);
  EXPECT_TRUE(gSettings.UseRecordOutput());
  EXPECT_FALSE(SettingsWritten());
}

TEST_F(VoiceWindowTest, UseMidiConnectionsOpensTheFilesPorts) {
  Write("Alpha.txt", "ORNAVEK DATA\r\n\r\n[MIDI CONNECTIONS]\r\n1;0;\r\n");
  SetUpVoiceListWindow();
  ClickVoiceListItem(0);
  // The file names input 1 and output 0, but while the menu item is off loading it opens no input;
  // the same click after switching it on does.
  EXPECT_EQ(midiio::gInputHandle, 0u);
  ClickLoadVoiceList();
  RunVoiceMenuCommand(voicemenu::kUseMidiConnections);
  ClickVoiceListItem(0);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_EQ(midiio::gInputPorts.selected, 1);
  EXPECT_EQ(midiio::gOutputPorts.selected, 0);
  ShutDown();
}

TEST_F(VoiceWindowTest, SearchProgramNameOnlyWhileTheFilesAreListed) {
  SetUpVoiceListWindow();
  seam.textAnswers = {"Gr"};
  RunVoiceMenuCommand(voicemenu::kSearchProgramName);
  EXPECT_EQ(seam.dialogTitles, Texts{"Search Program Name."});
  // Only Grand in Alpha matches; Beta has no match and gets no line of its own.
  EXPECT_EQ(Lines(), Texts{"Gr\tfound\t1\ttimes in\tAlpha"});
  ClickVoiceListItem(0);
  seam.textAnswers = {"Gr"};
  RunVoiceMenuCommand(voicemenu::kSearchProgramName);
  // In voice mode the command does not even ask, so the count stays at 1. The answer is left
  // unused, which is why it is cleared before the cancelled search.
  EXPECT_EQ(seam.dialogTitles.size(), 1u);
  EXPECT_EQ(monitor::Count(), 1u);
  // Cancelled: nothing is searched.
  seam.textAnswers.clear();
  ClickLoadVoiceList();
  RunVoiceMenuCommand(voicemenu::kSearchProgramName);
  EXPECT_EQ(monitor::Count(), 1u);
}

TEST_F(VoiceWindowTest, KeypadDigitsSetTheChannel) {
  ResetChannelEntry();
  // Digit 5 is channel 5 as a player counts, stored as 4 because the channels are counted from 0.
  RunVoiceMenuCommand(voicemenu::kFirstKeypadDigit + 5);
  EXPECT_EQ(gMain.channelSpin, 4);
  EXPECT_EQ(gNotes.outputChannel, 4);
  EXPECT_EQ(gNotes.sendingChannel, 4);
}

TEST_F(VoiceWindowTest, SliderLabelsShowHexForSysex) {
  // The first slider sets byte 2 of the selection and the second byte 1. For sysex the label is
  // two hex digits, so 10 reads 0A and 127 reads 7F.
  MoveFirstSlider(12);
  EXPECT_EQ(gVoice.slider1.label, "12");
  EXPECT_EQ(gSelectionBytes[2], 12);
  gSelectionKind = selection::kSysex;
  MoveFirstSlider(10);
  EXPECT_EQ(gVoice.slider1.label, "0A");
  MoveSecondSlider(127);
  EXPECT_EQ(gVoice.slider2.label, "7F");
  EXPECT_EQ(gSelectionBytes[1], 127);
  // Positions end at 127, the largest MIDI data byte, so 200 is held there.
  MoveSecondSlider(200);
  EXPECT_EQ(gVoice.slider2.position, 127);
}

TEST_F(VoiceWindowTest, APressOnTheVoiceListTakesTheKindOfTheVoiceSection) {
  SetUpVoiceListWindow();
  ClickVoiceListItem(0);
  // Loading leaves the kind at kNone; the press sets it from the section the voices came from,
  // here [PRG VOICES].
  PressOnFocusedVoiceList();
  EXPECT_EQ(gSelectionKind, selection::kPrgVoice);
}

}  // namespace
