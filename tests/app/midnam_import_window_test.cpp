// The voice-list window's "Import MIDNAM File..." command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/voice_window.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "support/port_fixture.h"
#include "voices/midnam_import.h"
#include "voices/voice_directory.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Small but covers the cases that matter: two banks, one with a bank command and one without,
// patch numbers that differ from their program changes, and a note name list, which a voice list
// cannot hold.
const char* kSynth = R"(<?xml version="1.0" encoding="UTF-8"?>
<MIDINameDocument>
 <MasterDeviceNames>
  <Manufacturer>Acme</Manufacturer><Model>S-1</Model>
  <ChannelNameSet Name="All">
   <AvailableForChannels><AvailableChannel Channel="1" Available="true"/></AvailableForChannels>
   <PatchBank Name="Preset">
    <MIDICommands><ControlChange Control="0" Value="1"/></MIDICommands>
    <PatchNameList><Patch Number="1" Name="Pad" ProgramChange="0"/><Patch Number="2" Name="Bass" ProgramChange="1"/></PatchNameList>
   </PatchBank>
   <PatchBank Name="User"><PatchNameList><Patch Number="1" Name="Mine" ProgramChange="0"/></PatchNameList></PatchBank>
  </ChannelNameSet>
  <NoteNameList Name="Drums"/>
 </MasterDeviceNames>
</MIDINameDocument>
)";

// A program directory of the case's own: documents/ with the documents, voices/ as the
// voice-file directory with one marked voice list.
struct MidnamImportWindowTest : PortFixture {
  // The three paths end in a slash, so file names are simply added to them.
  std::string dir;
  std::string voices;
  std::string documents;

  void SetUp() override {
    PortFixture::SetUp();
    std::string pattern = (fs::temp_directory_path() / "ovk-midnamwin-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    voices = dir + "voices/";
    documents = dir + "documents/";
    // The folders must exist before Write is called, as opening a file for writing does not create
    // its directory.
    fs::create_directories(voices);
    fs::create_directories(documents);
    SetProgramDirectory(dir);
    gSettings.SetText(SettingsText::VoiceDirectory, voices);
    // The first line marks the file as a voice list. It is there to show that a listing after an
    // import covers the whole directory and not just the new file.
    Write(voices + "Alpha.txt", "ORNAVEK DATA\r\n\r\n[PRG VOICES]\r\n0;Grand;\r\n");
    Write(documents + "Synth.midnam", kSynth);
    // A start tag without its end tag, 18 characters long, which is the column the message in the
    // cases below reports.
    Write(documents + "Broken.midnam", "<MIDINameDocument>");
  }
  // The fixture goes down before the folder is removed, and the global program directory is
  // cleared last.
  void TearDown() override {
    PortFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  // Binary mode keeps the \r\n of the texts as given, so that files can be compared byte for byte.
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // A file that cannot be opened gives an empty string, not an error.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(MidnamImportWindowTest, TheChosenDocumentBecomesAVoiceListThatIsListedAndOpened) {
  // The reply to the file dialog, queued before the command because the dialog is answered at
  // once.
  seam.fileAnswers = {documents + "Synth.midnam"};
  RunVoiceMenuCommand(voicemenu::kImportMidnam);

  EXPECT_EQ(seam.dialogTitles, Texts{"Import MIDNAM File."});
  EXPECT_EQ(seam.dialogFilters, Texts{"MIDI Name Documents (*.midnam)|*.midnam|All files (*.*)|*.*"});
  const std::string target = voices + "Synth.txt";
  // Compared with the converter's own result: this case tests the way from the menu to the file,
  // not the format of the list.
  EXPECT_EQ(Read(target), voices::ConvertMidnamFile(documents + "Synth.midnam").text);
  EXPECT_EQ(voices::gVoiceListFiles, (Texts{voices + "Alpha.txt", target}));
  EXPECT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
  // Two voices from Preset and one from User.
  EXPECT_EQ(gVoice.title, "Synth - 3 voices");
  EXPECT_EQ(gVoice.groupCombo.items, (Texts{"Preset", "User"}));
  // Before a group is chosen the voices of both banks are listed. The number is the program
  // change, not the patch number: Pad is patch 1 and is shown as 0.
  EXPECT_EQ(gVoice.voiceList.items, (Texts{"0 Pad", "1 Bass", "0 Mine"}));
  EXPECT_FALSE(gVoice.searchEnabled);
  // What the conversion left out is told first, and the line about the finished import closes the
  // report.
  EXPECT_EQ(Lines(), (Texts{"Synth.midnam: 1 note name list is left out: a voice list has no note names",
                            "MIDNAM File Imported\t" + target}));
  EXPECT_TRUE(seam.boxes.empty());

  // Groups count from 0 in the order of the combo box, so 1 is "User" and leaves its single voice.
  ChooseVoiceGroup(1);
  EXPECT_EQ(gVoice.voiceList.items, Texts{"0 Mine"});
}

TEST_F(MidnamImportWindowTest, AnExistingVoiceListIsReplacedOnlyWhenTheUserSaysYes) {
  const std::string target = voices + "Synth.txt";
  Write(target, "ORNAVEK DATA\r\nmy own\r\n");
  // The command runs twice and takes one file and one answer per run, in this order: first No,
  // then Yes.
  seam.fileAnswers = {documents + "Synth.midnam", documents + "Synth.midnam"};
  seam.answers = {ui::Answer::No, ui::Answer::Yes};

  RunVoiceMenuCommand(voicemenu::kImportMidnam);
  EXPECT_EQ(seam.questions, Texts{"Import MIDNAM File.\n" + target +
                                  " exists already.\r\rReplace it with the voice list of Synth.midnam?"});
  // After No the file keeps its bytes and the monitor stays empty, so the question must come
  // before anything is written or reported.
  EXPECT_EQ(Read(target), "ORNAVEK DATA\r\nmy own\r\n");
  EXPECT_TRUE(Lines().empty());

  RunVoiceMenuCommand(voicemenu::kImportMidnam);
  EXPECT_EQ(Read(target), voices::ConvertMidnamFile(documents + "Synth.midnam").text);
  EXPECT_EQ(gVoice.title, "Synth - 3 voices");
}

TEST_F(MidnamImportWindowTest, NothingIsWrittenWhenTheDialogIsCancelledOrTheDocumentCannotBeConverted) {
  struct Case {
    const char* what;
    // What the file dialog returns; an empty text stands for a cancelled dialog, which ends the
    // command without a box.
    std::string answer;
    // Set anew for each case, since an empty or missing directory is itself one of the reasons to
    // refuse.
    std::string voiceDirectory;
    std::vector<ShownBox> boxes;
  } cases[] = {
      {"cancelled", "", voices, {}},
      {"no XML",
       documents + "Broken.midnam",
       voices,
       {{"Information", "Broken.midnam is no well-formed XML: Start-end tags mismatch at line 1, column 18",
         ui::Icon::Information}}},
      {"missing",
       documents + "Gone.midnam",
       voices,
       {{"Information", "Gone.midnam cannot be read", ui::Icon::Information}}},
      {"no voice-file directory",
       documents + "Synth.midnam",
       "",
       {{"Information", "Choose the directory of the voice files first (\"Directory User Voice Files\").",
         ui::Icon::Information}}},
      {"a directory that cannot be written",
       documents + "Synth.midnam",
       dir + "not here/",
       {{"Information", "Cannot write " + dir + "not here/Synth.txt (the folder " + dir + "not here is not there)",
         ui::Icon::Information}}},
  };
  for (const Case& c : cases) {
    // Boxes pile up in the seam from case to case, so they are emptied before the next one is
    // counted.
    seam.boxes.clear();
    gSettings.SetText(SettingsText::VoiceDirectory, c.voiceDirectory);
    seam.fileAnswers = {c.answer};
    RunVoiceMenuCommand(voicemenu::kImportMidnam);
    // Ends the test on a different count, because the loop below reads both lists with the same
    // index.
    ASSERT_EQ(seam.boxes.size(), c.boxes.size()) << c.what;
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(seam.boxes[i].title, c.boxes[i].title) << c.what;
      EXPECT_EQ(seam.boxes[i].text, c.boxes[i].text) << c.what;
      EXPECT_EQ(seam.boxes[i].icon, c.boxes[i].icon) << c.what;
    }
    EXPECT_FALSE(fs::exists(voices + "Synth.txt")) << c.what;
    EXPECT_FALSE(fs::exists(voices + "Broken.txt")) << c.what;
    EXPECT_TRUE(Lines().empty()) << c.what;
    // Even Alpha.txt is not listed: the directory is read after a successful import, not after a
    // refused one.
    EXPECT_TRUE(voices::gVoiceListFiles.empty()) << c.what;
  }
}

}  // namespace
