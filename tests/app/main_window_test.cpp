/*
 * Plays a user's part against the main window's command functions and checks the state they leave
 * behind. A case calls clicks, drops or key presses directly, then reads the shared globals
 * (gMain, gNotes, gSettings, midiio, smf, monitor) and what the virtual output took. Dialogs do
 * not open: the fixture's seam hands out prepared answers and collects boxes, questions and opened
 * addresses. Answers must therefore be queued before the command that asks, and logs such as the
 * sent messages are cleared just before the step to be measured.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "base/file_io.h"
#include "app/main_window.h"
#include "base/settings.h"
#include "app/startup.h"
#include "keyboard/figure_engine.h"
#include "midi_io/timer_service.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "support/port_fixture.h"
#include "support/smf_writer.h"

namespace {

namespace fs = std::filesystem;

// The port fixture (virtual backend, two inputs and two outputs listed) plus a program
// directory of its own, so the settings file of each case is a fresh one.
struct MainWindowTest : PortFixture {
  // Ends in a slash, because the cases build paths by plain joining, as in dir + "song.mid".
  std::string dir;
  void SetUp() override {
    PortFixture::SetUp();
    // mkdtemp writes the chosen name over the six X's in place, so it needs a mutable string; a
    // literal would not do.
    std::string pattern = (fs::temp_directory_path() / "ovk-main-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    // Must come before a case touches the settings file, whose path lies in the program directory;
    // otherwise a case would read or write a file outside its own folder.
    SetProgramDirectory(dir);
    FillFirstRunSettings(gSettings);
  }
  void TearDown() override {
    // Comes first, while the virtual backend still stands, so that a playback timer or an open
    // port left by the case is gone before the fixture is taken down.
    ShutDown();
    PortFixture::TearDown();
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, so clean-up cannot end
    // the run.
    fs::remove_all(dir, ec);
    // The setting is global and would otherwise keep naming the removed folder in the next test.
    SetProgramDirectory("");
  }
  static void LoadEvents() {
    // Far enough ahead that no event falls due while a case runs.
    smf::gFileEvents = {{100000, 0x90, 60, 100}, {100480, 0x80, 60, 0}, {100960, 0x90, 62, 90}};
    // Changing the event list does not touch the play button or the panel; this call brings them
    // to "Play Events" and green.
    ShowEventsLoaded();
  }
  // An unreadable file gives an empty vector. Two missing files would thus compare equal, which is
  // why cases that compare before and after call LoadOrCreateSettings first.
  std::vector<std::uint8_t> SettingsFile() const {
    auto bytes = ReadWholeFile(SettingsFilePath());
    return bytes ? *bytes : std::vector<std::uint8_t>{};
  }
};

TEST_F(MainWindowTest, PortClicksSelectAndOpenThePorts) {
  ClickInputPort(1);
  ClickOutputPort(0);
  // Port numbers count from 0, so 1 is "In B" and 0 is "Out A".
  EXPECT_EQ(midiio::gInputPorts.selected, 1);
  EXPECT_EQ(midiio::gOutputPorts.selected, 0);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_NE(midiio::gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Opened\tOut A");
  // A click beside the items opens nothing.
  ClickOutputPort(5);
  EXPECT_EQ(midiio::gOutputPorts.selected, 0);
}

TEST_F(MainWindowTest, PlayButtonWithoutOutputOrEventsPlaysTheNoteRange) {
  // No output port, events loaded: the note range is written, not sent; no timer.
  LoadEvents();
  // Loaded events are not enough for a playback: without an output the button falls back to the
  // note range, although its text still says "Play Events".
  ClickPlay();
  EXPECT_EQ(gPlaybackTimerId, 0u);
  EXPECT_TRUE(keyboard::PlayNotesRunning());
  EXPECT_EQ(LastLine(), "Channel\t0\tNote On   \t0\tVelocity\t90\tNo Output Set");
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  // Ends the running note range, so that the second half starts one of its own and does not meet
  // the first.
  keyboard::ResetKeyboardPlay();

  // Output open, no events: the note range is sent; no timer.
  smf::gFileEvents.clear();
  ShowNoEvents();
  ClickOutputPort(0);
  // Taken after the port click, which adds a line itself; the comparison below then shows that a
  // note that is sent writes no line.
  const std::size_t lines = monitor::Count();
  virtualmidi::ClearSent();
  ClickPlay();
  EXPECT_EQ(gPlaybackTimerId, 0u);
  EXPECT_TRUE(keyboard::PlayNotesRunning());
  EXPECT_EQ(monitor::Count(), lines);
  ASSERT_EQ(virtualmidi::Sent(0).size(), 1u);
  // The short message is packed with the status in the lowest byte: 0x90 is note on for channel 0,
  // 0x00 the note and 0x5A the velocity 90.
  EXPECT_EQ(virtualmidi::Sent(0)[0].word, 0x5A0090u);
  EXPECT_EQ(gMain.playButtonText, "Play Notes");
  EXPECT_EQ(gMain.panelColour, kPanelGrey);
}

TEST_F(MainWindowTest, PlayButtonStartsAndPausesThePlayback) {
  ClickOutputPort(0);
  LoadEvents();
  EXPECT_EQ(gMain.panelColour, kPanelGreen);

  ClickPlay();
  EXPECT_NE(gPlaybackTimerId, 0u);
  // The playback takes the first timer slot, and the id kept for it is the one the timer service
  // reports for that slot.
  EXPECT_EQ(gPlaybackTimerId, midiio::TimerSlotId(0));
  EXPECT_EQ(gMain.playButtonText, "Pause");
  EXPECT_EQ(gMain.panelColour, kPanelRed);

  // The listing's lines carry tick times; the pause selects the line of the position.
  const int ahead = static_cast<int>(monitor::Count()) + 2;
  monitor::Append("MThd header");
  monitor::AppendValue("before", 0);
  monitor::AppendValue("ahead", 100000);
  // Moves the selection away from the expected line, so that finding it there later is the work of
  // the pause.
  monitor::Select(0);
  // Lets the timer advance the counter. The position is then above 0 and far below 100000, between
  // the two timed lines, and the pause picks the later one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Drops what was sent earlier, so that the count below holds just the messages of the pause: 2
  // on each of 16 channels, 32 together.
  virtualmidi::ClearSent();
  ClickPlay();
  EXPECT_EQ(monitor::Selected(), ahead);
  EXPECT_EQ(gPlaybackTimerId, 0u);
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  EXPECT_EQ(gMain.panelColour, kPanelGreen);
  // The counter stands still and is kept: the next press continues there.
  const std::int32_t ticks = gPlaybackTicks;
  EXPECT_GT(ticks, 0);
  // Time for several more ticks; a timer still running after the pause would show up as a changed
  // counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gPlaybackTicks, ticks);
  // The pause silences the output: sustain and all notes off on all 16 channels.
  EXPECT_EQ(virtualmidi::Sent(0).size(), 32u);

  ClickPlay();
  EXPECT_NE(gPlaybackTimerId, 0u);
  EXPECT_EQ(gMain.playButtonText, "Pause");
}

TEST_F(MainWindowTest, PlayButtonDoesNotClaimAPlaybackWhenNoTimerStarts) {
  ClickOutputPort(0);
  LoadEvents();
  // Makes the timer request fail. The button and the colour must follow the timer id, not the
  // click, or the window would offer "Pause" with nothing playing.
  virtualmidi::FailCall(virtualmidi::Call::TimeSetEvent, midisys::kError);
  ClickPlay();
  EXPECT_EQ(gPlaybackTimerId, 0u);
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  EXPECT_EQ(gMain.panelColour, kPanelGreen);
}

TEST_F(MainWindowTest, CopyPutsALineBreakBeforeEveryLine) {
  monitor::Append("Channel \t0\tNote On   \t60\tVelocity\t100");
  monitor::Append("");
  monitor::Append("third");
  ClickCopy();
  // The break stands before a line, not after it: the text starts with one, the empty second line
  // leaves two in a row, and nothing follows "third".
  EXPECT_EQ(seam.clipboard, "\r\nChannel \t0\tNote On   \t60\tVelocity\t100\r\n\r\nthird");

  monitor::Clear();
  // A stale text shows that copying an empty list still writes the clipboard and empties it.
  seam.clipboard = "old";
  ClickCopy();
  EXPECT_EQ(seam.clipboard, "");
}

TEST_F(MainWindowTest, ClearEmptiesTheListAndTheEvents) {
  LoadEvents();
  monitor::Append("a line");
  // Values other than 0, so that the zeros checked below must come from the click.
  gPlaybackTicks = 99;
  gFirstDumpTime = 500;
  ClickClear();
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_TRUE(smf::gFileEvents.empty());
  EXPECT_EQ(gFirstDumpTime, 0);
  EXPECT_EQ(gPlaybackTicks, 0);
  EXPECT_EQ(gMain.playButtonText, "Play Notes");
  EXPECT_EQ(gMain.panelColour, kPanelGrey);
}

// The sysex question comes before the check for a running playback: No drops the dump, and then
// the playback keeps the list and its three events from being cleared.
TEST_F(MainWindowTest, ClearDuringPlaybackAsksAboutSysexButLeavesListAndEvents) {
  const std::uint8_t dump[] = {0xF0, 0x43, 0x10, 0xF7};
  sysexdumps::Append(dump, sizeof dump);
  ClickOutputPort(0);
  LoadEvents();
  ClickPlay();
  ASSERT_NE(gPlaybackTimerId, 0u);
  const std::size_t lines = monitor::Count();
  seam.answers.push_back(ui::Answer::No);
  ClickClear();
  EXPECT_EQ(seam.questions.size(), 1u);
  EXPECT_EQ(sysexdumps::Count(), 0u);
  EXPECT_EQ(monitor::Count(), lines);
  EXPECT_EQ(smf::gFileEvents.size(), 3u);
  EXPECT_EQ(gMain.playButtonText, "Pause");
}

TEST_F(MainWindowTest, ClearStopsWhenTheAskedForSysexSaveFails) {
  const std::uint8_t dump[] = {0xF0, 0x43, 0x10, 0xF7};
  sysexdumps::Append(dump, sizeof dump);
  monitor::Append("Sysex bulk received from In A");
  seam.answers.push_back(ui::Answer::Yes);
  // The folder "missing" is not created, so the save the user asked for fails. The clear must stop
  // there, as going on would lose the dump that could not be saved.
  seam.fileAnswers.push_back(dir + "missing/keep.syx");
  ClickClear();
  EXPECT_EQ(sysexdumps::Count(), 1u);
  EXPECT_EQ(monitor::Count(), 1u);
  EXPECT_FALSE(seam.boxes.empty());
}

TEST_F(MainWindowTest, DropDuringPlaybackNamesTheEarlierDropAndLoadsNothing) {
  // Set by hand to stand for an earlier drop; the refusal takes its file name from this setting,
  // so the setting must not be overwritten first.
  gSettings.SetText(SettingsText::LastFile, "/music/earlier.mid");
  ClickOutputPort(0);
  LoadEvents();
  ClickPlay();
  ASSERT_NE(gPlaybackTimerId, 0u);
  DropFiles({"/music/later.mid"});
  EXPECT_EQ(LastLine(), "Still Playing \t/music/earlier.mid");
  // The new line is also selected, which brings the refusal to the user's notice.
  EXPECT_EQ(monitor::Selected(), static_cast<int>(monitor::Count()) - 1);
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), "/music/earlier.mid");
  EXPECT_EQ(smf::gFileEvents.size(), 3u);
}

TEST_F(MainWindowTest, DropStoresTheJoinedNamesAsLastFileWithoutWriting) {
  LoadOrCreateSettings();
  const auto before = SettingsFile();
  DropFiles({dir + "a.txt", dir + "b.txt"});
  // Several dropped names become one text, parted by a line feed.
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), dir + "a.txt\n" + dir + "b.txt");
  EXPECT_EQ(SettingsFile(), before);

  const std::string longName = "/" + std::string(300, 'x') + ".mid";
  DropFiles({longName});
  // The stored text holds 260 characters. The name has 305 (a slash, 300 x's and ".mid"), so the
  // slash and 259 x's remain and the extension is lost.
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), longName.substr(0, 260));
}

TEST_F(MainWindowTest, KeypadDigitsPickTheChannel) {
  struct Step {
    int digit;
    // Milliseconds, handed in by the case, so the limit can be tested to the millisecond without
    // waiting.
    std::int64_t at;
    int result;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Two digits join when less than 300 ms lie between them: 299 gives 16, 300 gives a separate 2.
  // A joined pair is used up, so the 3 after 12 stands alone. The result may be no channel at all,
  // as with 17; the caller has to check it.
  const Case cases[] = {
      {"1 then 6 quickly is 16", {{1, 100000, 1}, {6, 100299, 16}}},
      {"1 then 7 quickly is 17", {{1, 100000, 1}, {7, 100100, 17}}},
      {"300 ms apart are two digits", {{1, 100000, 1}, {2, 100300, 2}}},
      {"a pair starts afresh", {{1, 100000, 1}, {2, 100010, 12}, {3, 100020, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the digit left waiting by the previous case, which could otherwise pair with the
    // first one here.
    ResetChannelEntry();
    for (const auto& step : c.steps) EXPECT_EQ(ReadChannelDigitAt(step.digit, step.at), step.result);
  }
}

TEST_F(MainWindowTest, KeypadOneSixSelectsChannelSixteenAndOneSevenOnlyOne) {
  PressKeypadDigit(1);
  PressKeypadDigit(6);
  // The keypad counts channels from 1, the state from 0: 16 is stored as 15.
  EXPECT_EQ(gMain.channelSpin, 15);
  EXPECT_EQ(gNotes.outputChannel, 15);
  EXPECT_EQ(gNotes.sendingChannel, 15);

  ResetChannelEntry();
  PressKeypadDigit(1);
  EXPECT_EQ(gMain.channelSpin, 0);
  gNotes.sendingChannel = 9;  // C.Link or a record may have moved it
  PressKeypadDigit(7);        // 17: no channel
  EXPECT_EQ(gMain.channelSpin, 0);
  EXPECT_EQ(gNotes.outputChannel, 0);
  // Still 9, so a number that is no channel writes nothing. Writing the old channel again would
  // have put 0 here and gone unnoticed in the other two fields.
  EXPECT_EQ(gNotes.sendingChannel, 9);
}

TEST_F(MainWindowTest, ChannelSpinAndVelocitySetTheNoteSettings) {
  ChangeChannelSpin(9);
  EXPECT_EQ(gNotes.outputChannel, 9);
  EXPECT_EQ(gNotes.sendingChannel, 9);
  ScrollVelocity(127);
  EXPECT_EQ(gNotes.velocity, 127);
  EXPECT_EQ(gMain.velocityText, "127");
  ScrollVelocity(0);
  EXPECT_EQ(gMain.velocityText, "0");
}

TEST_F(MainWindowTest, LockBoxesWriteTheSettingsAtOnce) {
  // Creates the file, so that the reads below find one even before the first click.
  LoadOrCreateSettings();
  ClickInputLock(false);
  auto file = SettingsFile();
  // An ASSERT, because the fixed offsets below would reach beyond a shorter file.
  ASSERT_EQ(file.size(), kSettingsSize);
  // Byte 3192 holds the input lock and byte 3193 the output lock; the neighbour must keep its 1
  // when one box is cleared.
  EXPECT_EQ(file[3192], 0);
  EXPECT_EQ(file[3193], 1);
  ClickInputLock(true);
  EXPECT_EQ(SettingsFile()[3192], 1);
  ClickOutputLock(false);
  EXPECT_EQ(SettingsFile()[3193], 0);
  EXPECT_FALSE(midiio::gPortOptions.outputLock);

  // Other changes stay in memory until the next save.
  gSettings.SetInterveningTime(40);
  // Byte 0 holds the intervening time. The file still has the 1 from before, as the setter changes
  // memory alone.
  EXPECT_EQ(SettingsFile()[0], 1);
  ClickOutputLock(true);
  // A lock click writes the settings as a whole, so the waiting 40 reaches the file with it.
  EXPECT_EQ(SettingsFile()[0], 40);
}

TEST_F(MainWindowTest, NoOutReleasesTheOutput) {
  ClickOutputPort(1);
  ASSERT_NE(midiio::gOutputHandle, 0u);
  ClickNoOut();
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Closed\tOut B");
}

// The reset is tried even when no output is open, and its failure is shown in a single box; the
// handle stays 0.
TEST_F(MainWindowTest, NoOutWithoutAnOutputReportsTheFailedReset) {
  ClickNoOut();
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "MIDI RESET OUTPUT ERROR");
}

TEST_F(MainWindowTest, MonitorHeightFollowsTheClientHeight) {
  struct Case {
    int asked;
    int height;
    int monitor;
  };
  // The height is held between 260 and 1200, and the monitor gets what is left after 225: 400
  // gives 175, 100 is raised to 260 and gives 35, 5000 is cut to 1200 and gives 975.
  for (Case c : {Case{400, 400, 175}, Case{380, 380, 155}, Case{100, 260, 35}, Case{5000, 1200, 975}}) {
    EXPECT_EQ(ResizeClient(c.asked), c.monitor) << c.asked;
    EXPECT_EQ(gMain.clientHeight, c.height);
  }
}

TEST_F(MainWindowTest, VoicesButtonTogglesAndPlacesTheWindow) {
  ClickVoices();
  EXPECT_TRUE(gMain.voiceWindowVisible);
  ClickVoices();
  EXPECT_FALSE(gMain.voiceWindowVisible);
  ClickVoices();
  // A close from the window itself must clear the flag too, or the next click on Voices would hide
  // a window that is already gone.
  VoiceWindowClosed();
  EXPECT_FALSE(gMain.voiceWindowVisible);
  // For a main window at x = 100 this is 663. The start position uses a gap of 6 instead of 8 and
  // gives 661.
  EXPECT_EQ(VoiceWindowShowPosition({100, 50}).x, 100 + 555 + 8);
  EXPECT_EQ(VoiceWindowShowPosition({100, 50}).y, 50);
  EXPECT_EQ(VoiceWindowStartPosition({100, 50}).x, 100 + 555 + 6);
}

TEST_F(MainWindowTest, InfoOpensTheHelpPageNextToTheProgram) {
  SetProgramDirectory("/opt/my tools/");
  ClickInfo();
  ASSERT_EQ(seam.openedAddresses.size(), 1u);
  // The path becomes a file address with its spaces written as %20, in the folder as well as in
  // the page name.
  EXPECT_EQ(seam.openedAddresses[0], "file:///opt/my%20tools/OVK/Help%20info%20NL.htm");
}

// Without a page beside the program, Info opens the one an install keeps in share/ornavek/.
TEST_F(MainWindowTest, InfoOpensTheInstalledHelpPageWhenThereIsNoneBesideTheProgram) {
  const std::string page = "OVK/Help info NL.htm";
  fs::create_directories(dir + "usr/bin/OVK");
  fs::create_directories(dir + "usr/share/ornavek/OVK");
  std::ofstream(dir + "usr/share/ornavek/" + page) << "<html></html>";
  SetProgramDirectory(dir + "usr/bin/");
  // From usr/bin/ the search goes one folder up and into share/ornavek/, as just that copy exists
  // so far.
  EXPECT_EQ(HelpPagePath(), dir + "usr/share/ornavek/" + page);
  std::ofstream(dir + "usr/bin/" + page) << "<html></html>";
  // With both copies present the page beside the program wins; the path is looked up afresh at the
  // call, not remembered.
  EXPECT_EQ(HelpPagePath(), dir + "usr/bin/" + page);
  SetProgramDirectory(dir);
}

TEST_F(MainWindowTest, ActivationReleasesAndRetakesUnlockedPorts) {
  ClickInputPort(0);
  ClickOutputPort(1);
  midiio::gPortOptions.inputLock = false;
  midiio::gPortOptions.outputLock = false;

  ApplicationDeactivated();
  EXPECT_TRUE(midiio::gBackgroundFlag);
  // Releasing a port clears the handle but keeps the selection, and that selection is what the
  // return reopens.
  EXPECT_EQ(midiio::gInputHandle, 0u);
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  ApplicationDeactivated();  // a second notice closes nothing twice

  ApplicationActivated();
  EXPECT_FALSE(midiio::gBackgroundFlag);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_NE(midiio::gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Opened\tOut B");
}

TEST_F(MainWindowTest, LockedPortsStayOpenInTheBackground) {
  ClickInputPort(0);
  ClickOutputPort(0);
  // The two locks work separately: the input is kept through the background spell while the output
  // is released and taken back.
  midiio::gPortOptions.inputLock = true;
  midiio::gPortOptions.outputLock = false;
  ApplicationDeactivated();
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  ApplicationActivated();
  EXPECT_NE(midiio::gOutputHandle, 0u);
  // An activation without a background spell reopens nothing.
  const std::size_t lines = monitor::Count();
  ApplicationActivated();
  EXPECT_EQ(monitor::Count(), lines);
}

TEST_F(MainWindowTest, ShutDownStopsThePlaybackBeforeClosingThePorts) {
  ClickInputPort(0);
  ClickOutputPort(0);
  LoadEvents();
  ClickPlay();
  ASSERT_NE(gPlaybackTimerId, 0u);
  // The open ports and the running timer are left to ShutDown on purpose. TearDown calls it once
  // more, so a second call has to be harmless.
  ShutDown();
  EXPECT_EQ(gPlaybackTimerId, 0u);
  EXPECT_EQ(midiio::gInputHandle, 0u);
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  EXPECT_TRUE(smf::gFileEvents.empty());
  EXPECT_EQ(LastLine(), "MIDI Output Closed\tOut A");
}

TEST_F(MainWindowTest, StartUpFillsTheControlsAndWritesAFirstSettingsFile) {
  // Undoes what the fixture prepared, together with the emptied port lists below, so that the
  // values checked at the end come from the start-up.
  ResetShellState();
  midiio::gInputPorts = {};
  midiio::gOutputPorts = {};
  std::vector<std::string> order;
  StartupWindowSteps steps;
  steps.buildVoiceListWindow = [&] { order.push_back("voices"); };
  steps.showMainWindow = [&] {
    order.push_back("show");
    // Checked inside the callback, because the order matters: the port lists must be filled by the
    // time the main window appears.
    EXPECT_EQ(midiio::gOutputPorts.items.size(), 2u);
  };
  // Empty means that no file is opened during the start-up.
  gCommandLineFile.clear();
  InitialiseApplication(steps);
  EXPECT_EQ(order, (std::vector<std::string>{"voices", "show"}));
  EXPECT_GT(keyboard::FigureCount(), 0);
  EXPECT_EQ(SettingsFile().size(), kSettingsSize);
  EXPECT_EQ(midiio::gInputPorts.items, (std::vector<std::string>{"In A", "In B"}));
  EXPECT_EQ(gMain.velocityScroll, 90);
  EXPECT_EQ(gNotes.velocity, 90);
  // The start-up sets this note from the settings or its own defaults; a fresh settings file gives
  // 63.
  EXPECT_EQ(gNotes.soundingNote, 63);
  EXPECT_TRUE(midiio::gPortOptions.inputLock);
  EXPECT_FALSE(gMain.syxShowEnabled);
}

TEST_F(MainWindowTest, StartUpWithoutAnyMidiPortSaysWhatToStart) {
  const std::string kNoPorts = "No MIDI ports were found: the lists show them when they come.";
  const std::string kNoServer = "No MIDI server runs: ORNAVEK takes JACK or PipeWire when it starts.";
  struct Case {
    const char* name;
    int inputs, outputs;
    bool server;
    std::vector<std::string> lines;
  };
  // One port in either direction is enough to keep the list quiet. Without a server its line
  // replaces the one about missing ports, so the user reads one cause and not two.
  const Case cases[] = {{"no ports", 0, 0, true, {kNoPorts}},
                        {"inputs only", 1, 0, true, {}},
                        {"outputs only", 0, 1, true, {}},
                        {"no server", 0, 0, false, {kNoServer}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the two inputs and two outputs of the fixture, so that a case has just the ports
    // it adds.
    ResetProgramState();
    for (int i = 0; i < c.inputs; ++i) virtualmidi::AddInputDevice("In");
    for (int i = 0; i < c.outputs; ++i) virtualmidi::AddOutputDevice("Out");
    if (!c.server) virtualmidi::SetServerRunning(false);
    gCommandLineFile.clear();
    // Empty window steps are allowed: the start-up runs through without windows.
    InitialiseApplication({});
    EXPECT_EQ(monitor::AllTexts(), c.lines);
    ShutDown();
    // Put back for the tests that follow, as the fixture's usual backend has a running server.
    virtualmidi::SetServerRunning(true);
  }
}

TEST_F(MainWindowTest, ThePortSelectionIsTheOpenPort) {
  ClickInputPort(0);
  ASSERT_EQ(InputPortHighlight(), 0);
  // Both locks off: in the background the port is closed and not highlighted, and it is
  // reopened on return.
  midiio::gPortOptions.inputLock = false;
  ApplicationDeactivated();
  EXPECT_EQ(midiio::gInputHandle, 0u);
  // The highlight shows the open port and is -1 while the port is released; the selection stays 0
  // as the port to reopen.
  EXPECT_EQ(InputPortHighlight(), -1);
  EXPECT_EQ(midiio::gInputPorts.selected, 0);
  ApplicationActivated();
  EXPECT_EQ(InputPortHighlight(), 0);
  // A reopen that fails leaves nothing selected, so nothing claims to be open.
  ApplicationDeactivated();
  virtualmidi::FailCall(virtualmidi::Call::InOpen, midisys::kAllocated);
  ApplicationActivated();
  EXPECT_EQ(midiio::gInputHandle, 0u);
  // A failed reopen drops the selection as well, so a later return does not try this port again
  // and the box comes once.
  EXPECT_EQ(midiio::gInputPorts.selected, -1);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "MIDI IN ERROR");

  // After No Out the output is neither highlighted nor reopened by a return.
  ClickOutputPort(1);
  EXPECT_EQ(OutputPortHighlight(), 1);
  ClickNoOut();
  EXPECT_EQ(OutputPortHighlight(), -1);
  midiio::gPortOptions.outputLock = false;
  // The lock is off and a full background spell is played, the very conditions that reopen a
  // selected output; the handle stays 0 because No Out took the selection away.
  ApplicationDeactivated();
  ApplicationActivated();
  EXPECT_EQ(midiio::gOutputHandle, 0u);
}

TEST_F(MainWindowTest, AnAllocationFailureEndsTheCommandNotTheProgram) {
  bool after = false;
  // RunCommand catches the exception, shows one box and returns false; a command that ends
  // normally gives true and adds no box.
  EXPECT_FALSE(RunCommand([&] {
    throw std::bad_alloc();  // what a failing allocation throws
    after = true;
  }));
  EXPECT_FALSE(after);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "OUT OF MEMORY");
  EXPECT_TRUE(RunCommand([] {}));
  EXPECT_EQ(seam.boxes.size(), 1u);
}

TEST_F(MainWindowTest, InfoWithoutABrowserShowsWhereThePageIs) {
  seam.browserStarts = false;
  ClickInfo();
  ASSERT_EQ(seam.openedAddresses, std::vector<std::string>{HelpPageAddress()});
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "Information");
  // The box names the plain path, with its spaces, so that the user can find the file by hand; the
  // address tried before has them encoded.
  EXPECT_EQ(seam.boxes[0].text, "No web browser could be started to show the help page.\r\rThe page is here:\r" + dir +
                                    "OVK/Help info NL.htm");
}

TEST_F(MainWindowTest, CommandLineFileBecomesTheLastFileInMemory) {
  LoadOrCreateSettings();
  const auto before = SettingsFile();
  OpenCommandLineFile("");
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), "");
  OpenCommandLineFile(dir + "notes.txt");
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), dir + "notes.txt");
  // Opening a file changes the last-file text in memory alone; the settings file keeps its bytes
  // until the next save.
  EXPECT_EQ(SettingsFile(), before);
  EXPECT_EQ(gMain.playButtonText, "Play Notes");
}

// One note of 480 ticks in a format 0 file with 480 ticks a quarter. It checks with EXPECT, as
// gtest's ASSERT macros return without a value and so do not fit a function that returns one.
std::string WriteSong(const std::string& dir) {
  const std::string path = dir + "song.mid";
  smfw::Track track;
  track.Event(0, {0x90, 60, 100}).Event(480, {0x80, 60, 0}).End();
  EXPECT_TRUE(smfw::WriteFile(path, smfw::File(0, 480, {track})));
  return path;
}

TEST_F(MainWindowTest, CommandLineFilesOpenByTheirKind) {
  const std::string song = WriteSong(dir);
  OpenCommandLineFile(song);
  EXPECT_EQ(monitor::Text(0), song);
  EXPECT_GT(monitor::Count(), 2u);
  // Note on and note off; the end of the track is not counted as an event.
  EXPECT_EQ(smf::gFileEvents.size(), 2u);
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  EXPECT_EQ(gMain.panelColour, kPanelGreen);
  EXPECT_EQ(gPlaybackTicks, 0);

  // A .syx file is listed; the dump list and the sysex buttons stay as they were.
  const std::string syx = dir + "bank.syx";
  // Two complete messages, F0 41 10 F7 and F0 42 F7. Neither may join the dump list, whose count
  // stays at the one dump added below.
  smfw::WriteFile(syx, {0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x42, 0xF7});
  const std::uint8_t dump[] = {0xF0, 0x7E, 0xF7};
  sysexdumps::Append(dump, sizeof dump);
  gMain.syxShowEnabled = true;
  OpenCommandLineFile(syx);
  EXPECT_EQ(monitor::Text(0), syx);
  EXPECT_GT(monitor::Count(), 1u);
  EXPECT_EQ(sysexdumps::Count(), 1u);
  EXPECT_TRUE(gMain.syxShowEnabled);

  // Anything else only adds the classifier's complaint.
  const std::size_t lines = monitor::Count();
  OpenCommandLineFile(dir + "notes.txt");
  EXPECT_EQ(monitor::Count(), lines + 1);
  EXPECT_EQ(LastLine(), "This is most probably not a correct MIDI-file.");
}

// Lays the events out as four plain numbers each, which EXPECT_EQ can compare and print in one go.
std::vector<std::int32_t> Flattened(const smf::EventList& events) {
  std::vector<std::int32_t> values;
  for (const smf::TimedMidiEvent& e : events) values.insert(values.end(), {e.time, e.status, e.data1, e.data2});
  return values;
}

// The voice-list window reads its audition file into a list of its own; the file the main
// window plays keeps its events and its pace.
TEST_F(MainWindowTest, ReadingAnotherFileLeavesTheLoadedFileAndItsTimingAlone) {
  DropFiles({WriteSong(dir)});  // 480 ticks a quarter note at 120 beats per minute
  const std::vector<std::int32_t> loaded = Flattened(smf::gFileEvents);
  ASSERT_EQ(smf::gFileEvents.size(), 2u);
  const float loadedMsPerTick = smf::MsPerTick(smf::gFileTiming);
  // At 120 beats a quarter lasts 500 ms, and 500 / 480 is about 1.0417 ms a tick. The check guards
  // the comparisons below against a wrong starting value.
  ASSERT_EQ(loadedMsPerTick, 1.04166663f);
  const std::size_t lines = monitor::Count();

  const std::string audition = dir + "audition.mid";
  smfw::Track track;
  // A tempo and a division that both differ from the loaded file: 250000 microseconds over 96
  // ticks give about 2.604 ms a tick, so a shared timing would be noticed. The tempo is not
  // counted among the two events.
  track.Tempo(0, 250000).Event(0, {0xC0, 5}).Event(96, {0x90, 64, 90}).End();
  ASSERT_TRUE(smfw::WriteFile(audition, smfw::File(0, 96, {track})));
  smf::EventList auditionEvents;
  // The events go to the list passed in and the timing into the result, not into the globals. With
  // false as the last argument the monitor list gains no lines.
  const smf::MidiFileRead read = smf::ReadMidiFile(audition, auditionEvents, false);
  EXPECT_EQ(read.eventCount, 2);
  EXPECT_EQ(auditionEvents.size(), 2u);
  EXPECT_EQ(smf::MsPerTick(read.timing), static_cast<float>(250000 / 96000.0));

  EXPECT_EQ(Flattened(smf::gFileEvents), loaded);
  EXPECT_EQ(smf::MsPerTick(smf::gFileTiming), loadedMsPerTick);
  EXPECT_EQ(monitor::Count(), lines);
  // The play button plays the loaded file at its own pace.
  ClickOutputPort(0);
  ClickPlay();
  ASSERT_NE(gPlaybackTimerId, 0u);
  // The pace in use is set from the loaded file's timing when the playback starts, so it is
  // checked after the click and must be 1.0417, not 2.604.
  EXPECT_EQ(smf::gMsPerTick.load(), loadedMsPerTick);
}

TEST_F(MainWindowTest, DroppedSysexFileUnloadsTheMidiFile) {
  DropFiles({WriteSong(dir)});
  ASSERT_EQ(smf::gFileEvents.size(), 2u);
  const std::string syx = dir + "bank.syx";
  smfw::WriteFile(syx, {0xF0, 0x41, 0x10, 0xF7});
  DropFiles({syx});
  // A drop replaces what was loaded. Were the events kept, the play button would play a file that
  // the list no longer shows.
  EXPECT_TRUE(smf::gFileEvents.empty());
  EXPECT_EQ(monitor::Text(0), syx);
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), syx);
}

}  // namespace
