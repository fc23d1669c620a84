// The port lists following the system, on the virtual backend: devices that come and go, a
// MIDI server that stops and comes back, and the boxes of failing ports one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/main_window.h"
#include "app/startup.h"
#include "midi_io/sending.h"
#include "support/port_fixture.h"

using namespace midiio;

namespace {

using Strings = std::vector<std::string>;

constexpr std::uint32_t kInA = 0, kInB = 1, kOutA = 0, kOutB = 1;

struct PortsFollowTest : PortFixture {
  // The system's notifications reach the port layer as posted work: the event loop runs it.
  static void RunLoop() { ui::RunPostedWork(); }
  static void SetPresent(bool input, std::uint32_t device, bool present) {
    virtualmidi::SetDevicePresent(input, device, present);
    RunLoop();
  }
  static void SetServer(bool running) {
    virtualmidi::SetServerRunning(running);
    RunLoop();
  }
  static std::string Selected(const ListBoxState& list) {
    return list.selected < 0 ? std::string("(none)") : list.items[static_cast<std::size_t>(list.selected)];
  }
  // Input In B and output Out B open, one captured dump.
  void OpenBothB() {
    ClickInput(1);
    ClickOutput(1);
    virtualmidi::SendSysex(kInB, {0xF0, 0x01, 0xF7});
    ASSERT_EQ(sysexdumps::Count(), 1u);
    monitor::Clear();
  }
};

TEST_F(PortsFollowTest, ListsFollowTheDevicesAndKeepTheSelectionByName) {
  ClickOutput(1);
  gInputPorts.selected = 1;  // selected, not open
  const midisys::Handle out = gOutputHandle;
  monitor::Clear();

  SetPresent(false, kOutA, false);
  SetPresent(true, kInA, false);
  EXPECT_EQ(gOutputPorts.items, Strings{"Out B"});
  EXPECT_EQ(Selected(gOutputPorts), "Out B");
  EXPECT_EQ(Selected(gInputPorts), "In B");
  EXPECT_EQ(gOutputHandle, out) << "a port that is still there stays open";

  const std::uint32_t outC = virtualmidi::AddOutputDevice("Out C");
  SetPresent(false, outC, true);
  SetPresent(false, kOutA, true);
  SetPresent(true, kInA, true);
  EXPECT_EQ(gOutputPorts.items, (Strings{"Out A", "Out B", "Out C"}));
  EXPECT_EQ(Selected(gOutputPorts), "Out B");
  EXPECT_EQ(Selected(gInputPorts), "In B");
  EXPECT_EQ(gOutputHandle, out);
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(PortsFollowTest, CloseLinesNameThePortAsItWasOpenedAfterTheListsChanged) {
  ClickInput(1);
  ClickOutput(1);
  SetPresent(true, kInA, false);
  SetPresent(false, kOutA, false);
  ASSERT_EQ(gInputPorts.items, Strings{"In B"});
  monitor::Clear();
  gInputHandle = CloseInputPort(gInputHandle);
  gOutputHandle = ReleaseOutputPort(gOutputHandle);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Closed\tIn B", "MIDI Output Closed\tOut B"}));
  // Opened at its new index, it is named by that.
  monitor::Clear();
  ClickOutput(0);
  EXPECT_EQ(Lines(), Strings{"MIDI Output Opened\tOut B"});
}

TEST_F(PortsFollowTest, AnOpenPortWhoseDeviceGoesIsLetGoKeepingTheDumpsAndComesBackByName) {
  OpenBothB();
  SetPresent(true, kInB, false);
  SetPresent(false, kOutB, false);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Port Gone\tIn B", "MIDI Input Closed\tIn B", "MIDI Output Port Gone\tOut B",
                              "MIDI Output Closed\tOut B"}));
  EXPECT_EQ(gInputHandle, 0u);
  EXPECT_EQ(gOutputHandle, 0u);
  EXPECT_EQ(gInputPorts.selected, -1);
  EXPECT_EQ(sysexdumps::Count(), 1u) << "the captured dumps were not saved yet";
  EXPECT_TRUE(seam.boxes.empty());

  monitor::Clear();
  SetPresent(true, kInB, true);
  SetPresent(false, kOutB, true);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Opened\tIn B", "MIDI Output Opened\tOut B"}));
  EXPECT_NE(gInputHandle, 0u);
  EXPECT_NE(gOutputHandle, 0u);
  EXPECT_EQ(Selected(gInputPorts), "In B");
  EXPECT_EQ(Selected(gOutputPorts), "Out B");
  EXPECT_EQ(sysexdumps::Count(), 1u);
  // The reopened ports work.
  virtualmidi::ClearSent();
  virtualmidi::SendShort(kInB, 0x403C90);
  ASSERT_EQ(virtualmidi::Sent(kOutB).size(), 1u);
  EXPECT_EQ(virtualmidi::Sent(kOutB)[0].word, 0x403C90u);
}

TEST_F(PortsFollowTest, TheServerStoppingIsOneLineNamingTheLostPortsAndItsReturnReopensThem) {
  OpenBothB();
  SetServer(false);
  EXPECT_EQ(Lines(), (Strings{"MIDI Server Stopped\tInput lost: In B\tOutput lost: Out B", "MIDI Input Closed\tIn B",
                              "MIDI Output Closed\tOut B"}));
  EXPECT_TRUE(gInputPorts.items.empty());
  EXPECT_TRUE(gOutputPorts.items.empty());
  EXPECT_EQ(sysexdumps::Count(), 1u);
  EXPECT_TRUE(seam.boxes.empty());
  // Nothing reads as sent while it is away.
  SendShortMessage(0x403C90);
  ClickSyxSend();
  EXPECT_TRUE(virtualmidi::Sent(kOutB).empty());

  monitor::Clear();
  SetServer(true);
  EXPECT_EQ(Lines(), (Strings{"MIDI Server Running Again", "MIDI Input Opened\tIn B", "MIDI Output Opened\tOut B"}));
  EXPECT_EQ(Selected(gOutputPorts), "Out B");
  EXPECT_EQ(sysexdumps::Count(), 1u);
  ClickSyxSend();
  EXPECT_EQ(virtualmidi::SentBytes(kOutB), (std::vector<std::uint8_t>{0xF0, 0x01, 0xF7}));
}

// The loop may run only after the server is back: the names are listed again, but the ports
// opened before the stop are dead. One stop line, whichever notification finds it first.
TEST_F(PortsFollowTest, AStopAndReturnBeforeTheLoopRunsStillLetsGoAndReopens) {
  OpenBothB();
  virtualmidi::SetDevicePresent(false, kOutA, false);  // a change noticed only after the stop
  virtualmidi::SetServerRunning(false);
  virtualmidi::SetServerRunning(true);
  RunLoop();
  EXPECT_EQ(Lines(), (Strings{"MIDI Server Stopped\tInput lost: In B\tOutput lost: Out B", "MIDI Input Closed\tIn B",
                              "MIDI Output Closed\tOut B", "MIDI Input Opened\tIn B", "MIDI Output Opened\tOut B",
                              "MIDI Server Running Again"}));
  EXPECT_EQ(sysexdumps::Count(), 1u);
  virtualmidi::ClearSent();
  virtualmidi::SendShort(kInB, 0x403C90);
  EXPECT_EQ(virtualmidi::Sent(kOutB).size(), 1u);
}

TEST_F(PortsFollowTest, TheServerStoppingWithNoPortOpenSaysSo) {
  SetServer(false);
  EXPECT_EQ(Lines(), Strings{"MIDI Server Stopped\tNo open port was lost"});
  monitor::Clear();
  SetServer(true);
  EXPECT_EQ(Lines(), Strings{"MIDI Server Running Again"});
  EXPECT_EQ(gInputHandle, 0u);
  EXPECT_EQ(gOutputHandle, 0u);
}

TEST_F(PortsFollowTest, APortOpenedByHandReplacesTheLostOne) {
  ClickOutput(1);
  SetPresent(false, kOutB, false);
  ClickOutput(0);
  SetPresent(false, kOutB, true);
  EXPECT_EQ(Selected(gOutputPorts), "Out A");
  EXPECT_EQ(LastLine(), "MIDI Output Opened\tOut A");
}

TEST_F(PortsFollowTest, InTheBackgroundWithoutItsLockALostPortWaitsForTheReturn) {
  midiio::gPortOptions.outputLock = false;
  midiio::gPortOptions.inputLock = true;
  OpenBothB();
  SetServer(false);
  ReleasePortsInBackground(false);
  SetServer(true);
  EXPECT_NE(gInputHandle, 0u) << "its lock is on";
  EXPECT_EQ(gOutputHandle, 0u);
  ReleasePortsInBackground(true);
  EXPECT_NE(gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Opened\tOut B");
}

TEST_F(PortsFollowTest, ALongMessageCutShortIsNotReportedFinished) {
  virtualmidi::HoldLongMessages(true);
  ClickOutput(0);
  monitor::Clear();
  std::thread server([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    virtualmidi::SetServerRunning(false);
  });
  EXPECT_EQ(SendSysexText(gOutputHandle, "F0 01 F7", 1), 1);
  server.join();
  monitor::ApplyInbox();
  EXPECT_EQ(Lines(), Strings{"Sending MIDI Output Data Not Finished\t0 of 3 bytes sent"});
  // Sending to the dead port says why.
  EXPECT_EQ(SendSysexText(gOutputHandle, "F0 01 F7", 1), 0);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "MIDI OUT ERROR");
  EXPECT_EQ(seam.boxes[0].text, "The MIDI server (JACK) has stopped: its ports are gone until it runs again.");
  RunLoop();
  EXPECT_EQ(gOutputHandle, 0u);
}

// A box of a failing port takes the focus: that is not the user coming back, and a box asked
// for while one is open is not shown.
TEST_F(PortsFollowTest, OnePortBoxAtATimeAndItsFocusIsNotAReturn) {
  midiio::gPortOptions.outputLock = false;
  ClickOutput(0);
  int shown = 0;
  ui::Dialogs().messageBox = [&](const std::string& title, const std::string& text, ui::Icon icon) {
    ++shown;
    seam.boxes.push_back({title, text, icon});
    ApplicationActivated();
    ShowPortBox("MIDI OUT ERROR", "a second box");
    ApplicationDeactivated();
    ApplicationActivated();
  };
  virtualmidi::FailCall(virtualmidi::Call::OutReset, 5, -1);
  ApplicationDeactivated();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(gBackgroundFlag) << "the box's activation did not count";
  // The user's own return tries again (and fails again): one box for leaving, one for coming back.
  ApplicationActivated();
  EXPECT_EQ(shown, 2);
  EXPECT_FALSE(gBackgroundFlag);
  EXPECT_FALSE(PortBoxOpen());
}

}  // namespace
