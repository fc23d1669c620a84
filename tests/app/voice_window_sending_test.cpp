// The voice-list window's sending commands: voice and tree clicks, the sliders' rules, and
// "Auditioning On Program Changes" with its file dialog and timer slot 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/voice_window.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "midi_io/timer_service.h"
#include "midi_system/virtual_midi.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "support/port_fixture.h"
#include "support/smf_writer.h"
#include "voices/voice_list.h"
#include "voices/voice_sender.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// ClickOutput opens this port and Sent() reads it back, so the byte checks cover what went to this
// one port.
constexpr int kOut = 0;

// Every case starts with Synth.txt loaded, the window in voice mode, one output open, and an empty
// monitor and send log. The file has one entry for each kind of click the cases need: two
// programs, a controller and an RPN message.
struct VoiceWindowSending : PortFixture {
  std::string dir;

  void SetUp() override {
    PortFixture::SetUp();
    // mkdtemp replaces the X's in the string itself, so dir can be taken from the pattern only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "ovk-sending-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    FillFirstRunSettings(gSettings);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // window lists it. The CR LF line ends matter: a list without a CR LF empty line does not
    // load.
    std::ofstream(dir + "Synth.txt", std::ios::binary)
        << "ORNAVEK DATA\r\n\r\n[PRG VOICES]\r\n0;Grand;\r\n1;Bright;\r\n\r\n[CONTROLLERS]\r\n7;Volume;\r\n\r\n"
           "[RPN MESSAGE]\r\n101;0;100;0;6;2;Range;\r\n";
    SetUpVoiceListWindow();
    ClickVoiceListItem(0);  // loads Synth.txt
    ASSERT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
    ClickOutput(kOut);
    // The set-up itself may leave lines and messages behind; clearing both here lets a case
    // compare the whole log with what it did itself.
    monitor::Clear();
    virtualmidi::ClearSent();
  }
  void TearDown() override {
    PortFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  static Bytes Sent() { return virtualmidi::SentBytes(kOut); }
  // A controller message has three bytes: status, controller and value. With fewer bytes sent, the
  // whole log comes back, so the comparison fails with its contents shown instead of stepping
  // before the start.
  static Bytes LastThree() {
    const Bytes sent = Sent();
    return sent.size() < 3 ? sent : Bytes(sent.end() - 3, sent.end());
  }
  // Finds the item by its text, first match first, so the cases do not depend on the tree's order.
  // A missing name fails the test but does not stop it.
  static void ClickTree(const std::string& name) {
    for (std::size_t i = 0; i < gVoice.messageTree.size(); ++i)
      if (gVoice.messageTree[i].text == name) return ClickMessageTreeItem(static_cast<int>(i));
    ADD_FAILURE() << "no tree item " << name;
  }
  bool SettingsWritten() const { return fs::exists(SettingsFilePath()); }
};

TEST_F(VoiceWindowSending, VoiceAndTreeClicksSendTheirEntries) {
  ClickVoiceListItem(1);
  EXPECT_EQ(Sent(), (Bytes{0xC0, 0x01}));
  EXPECT_EQ(LastLine(), "Channel\t0\tProgram\t1\tBright");
  virtualmidi::ClearSent();
  ClickTree("Range");
  ASSERT_GE(gVoice.treeSelected, 0);
  EXPECT_EQ(gVoice.messageTree[static_cast<std::size_t>(gVoice.treeSelected)].text, "Range");
  // The entry 101;0;100;0;6;2 becomes three controller messages on channel 0: 101 is 0x65 with
  // value 0, 100 is 0x64 with value 0, and 6 carries the value 2.
  EXPECT_EQ(Sent(), (Bytes{0xB0, 0x65, 0x00, 0xB0, 0x64, 0x00, 0xB0, 0x06, 0x02}));
  virtualmidi::ClearSent();
  ClickTree("RPN MESSAGE");  // a section node
  EXPECT_TRUE(Sent().empty());
}

TEST_F(VoiceWindowSending, ASliderSendsWhenLetGoUnlessItSendsContinuously) {
  struct Case {
    bool continuous;
    std::size_t afterMoves;    // controller messages after three moves
    std::size_t afterRelease;  // ... and after the button is let go
  };
  // Three moves and one release: without continuous sending only the release sends, one message in
  // all; with it each move sends as well, giving 3 and then 4.
  const Case cases[] = {{false, 0, 1}, {true, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.continuous);
    // The menu command toggles, so it is run only when the present state differs from the wanted
    // one.
    if (gVoice.slidersSendContinu != c.continuous) RunVoiceMenuCommand(voicemenu::kSlidersSendContinu);
    ClickTree("Volume");
    virtualmidi::ClearSent();
    for (int position : {10, 11, 12}) {
      MoveFirstSlider(position);
      EXPECT_EQ(gVoice.slider1.label, std::to_string(position)) << "the label follows at once";
    }
    EXPECT_EQ(Sent().size(), 3 * c.afterMoves);
    ReleaseOnFocusedSlider();
    ASSERT_EQ(Sent().size(), 3 * c.afterRelease);
    EXPECT_EQ(LastThree(), (Bytes{0xB0, 0x07, 0x0C}));
    // A key let go on the slider sends too.
    virtualmidi::ClearSent();
    // With continuous sending this move already sends a message, so only the last three bytes are
    // compared; 0x0D is position 13.
    MoveFirstSlider(13);
    KeyReleaseOnFocusedSlider();
    EXPECT_EQ(LastThree(), (Bytes{0xB0, 0x07, 0x0D}));
  }
  // With no kind decided (as after loading a file) a release sends nothing.
  OpenVoiceListFile(dir + "Synth.txt");
  virtualmidi::ClearSent();
  ReleaseOnFocusedSlider();
  EXPECT_TRUE(Sent().empty());
}

TEST_F(VoiceWindowSending, AuditioningAsksForAFileOnceAndFallsBackToTheInternalPattern) {
  smfw::Track t;
  // Three events, with the note off 96 ticks after the note on. The file sets no tempo, so the
  // standard 500000 microseconds per quarter note apply: at 96 ticks per quarter, about 5.2 ms a
  // tick.
  t.Event(0, {0xC0, 12}).Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End();
  const std::string midi = dir + "audition.mid";
  ASSERT_TRUE(smfw::WriteFile(midi, smfw::File(0, 96, {t})));
  gSettings.SetText(SettingsText::MidiDirectory, dir);

  // One answer for one dialog: it is used up here, so the dialog of the second switch-on finds
  // none and counts as cancelled.
  seam.fileAnswers = {midi};
  RunVoiceMenuCommand(voicemenu::kAuditioning);
  EXPECT_TRUE(gVoice.auditioning);
  EXPECT_EQ(seam.dialogTitles, Texts{"Open MIDI file."});
  EXPECT_EQ(seam.dialogDirectories, Texts{dir});
  EXPECT_EQ(seam.dialogFilters, Texts{"*.mid|*.mid|*.kar|*.kar|*.sty|*.sty|All files (*.*)|*.*"});
  EXPECT_EQ(gSettings.Text(SettingsText::AuditionFile), midi);
  EXPECT_TRUE(SettingsWritten());
  EXPECT_EQ(voices::gAuditionEvents.size(), 3u);
  EXPECT_EQ(voices::gAuditionScale.load(), smf::MsPerTick({96, 500000}));
  EXPECT_EQ(LastLine(), midi);

  // Off: the list is emptied, the file forgotten in memory only.
  RunVoiceMenuCommand(voicemenu::kAuditioning);
  EXPECT_FALSE(gVoice.auditioning);
  EXPECT_TRUE(voices::gAuditionEvents.empty());
  EXPECT_TRUE(gSettings.Text(SettingsText::AuditionFile).empty());
  // Reading the file back shows that switching off did not save: the name is empty in memory but
  // still stored on disk.
  SettingsRecord stored;
  ReadSettings(SettingsFilePath(), stored);
  EXPECT_EQ(stored.Text(SettingsText::AuditionFile), midi);

  // On again without a file: the dialog is cancelled and the internal pattern plays.
  RunVoiceMenuCommand(voicemenu::kAuditioning);
  EXPECT_EQ(seam.dialogTitles.size(), 2u);
  EXPECT_EQ(voices::gAuditionEvents.size(), 36u);
  EXPECT_EQ(voices::gAuditionScale.load(), 1.0f);
  EXPECT_EQ(LastLine(), voices::kInternalAuditionLine);
  EXPECT_EQ(monitor::Selected(), static_cast<int>(monitor::Count() - 1));

  // A voice click sends the voice and starts the pattern on slot 0.
  virtualmidi::ClearSent();
  ClickVoiceListItem(0);
  EXPECT_TRUE(voices::AuditionRunning());
  // The pattern's own messages may follow at once from the timer, so only the first message is
  // compared; it must be the program change of the clicked voice.
  const std::vector<virtualmidi::SentMessage> first = virtualmidi::Sent(kOut);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].bytes, (Bytes{0xC0, 0x00}));

  // The menu item stops a running audition before it empties the list.
  RunVoiceMenuCommand(voicemenu::kAuditioning);
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
  EXPECT_FALSE(voices::AuditionRunning());
  EXPECT_TRUE(voices::gAuditionEvents.empty());
  // With the list empty a voice click plays nothing.
  ClickVoiceListItem(1);
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
}

TEST_F(VoiceWindowSending, APlayingFileGivesWayToTheAuditionAndKeepsItsPosition) {
  // A note on at tick 0 and its note off at tick 60000 keep the file playing through the whole
  // case, so any stop seen below comes from the audition.
  smf::gFileEvents = {{0, 0x91, 60, 100}, {60000, 0x81, 60, 0}};
  smf::gFileTiming = {};
  ClickPlay();
  ASSERT_NE(gPlaybackTimerId.load(), 0u);
  ASSERT_EQ(gMain.playButtonText, "Pause");
  // Gives the timer time to move on; without the pause the position could still be 0 and the check
  // below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RunVoiceMenuCommand(voicemenu::kAuditioning);  // cancelled dialog: the internal pattern
  EXPECT_EQ(gPlaybackTimerId.load(), 0u) << "the menu item stops the file's playback";
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  const std::int32_t position = gPlaybackTicks.load();
  EXPECT_GT(position, 0);

  ClickPlay();
  ASSERT_NE(gPlaybackTimerId.load(), 0u);
  // File playback and audition share the timer id, so a non-zero id does not tell which of them
  // runs; AuditionRunning does.
  EXPECT_FALSE(voices::AuditionRunning());
  ClickVoiceListItem(0);
  EXPECT_TRUE(voices::AuditionRunning());
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  // The file ran again for a moment before the click, so the position may have grown; a restart
  // from the beginning could leave it smaller.
  EXPECT_GE(gPlaybackTicks.load(), position) << "the file's position is kept for its next start";
  // The pattern is still running on the timer and must not go on into the tear-down.
  voices::StopAudition();
}

}  // namespace
