// The port layer, sending and the input decoder on real RtMidi ports, against a private
// JACK server: jack_midi_dump on the far side of the output, a JACK client of this process
// feeding the input.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/program_state.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "midi_io/sending.h"
#include "monitor/input_decoder.h"
#include "base/sysex_dumps.h"
#include "support/jack_midi_sender.h"
#include "support/jack_server.h"
#include "support/scripted_seam.h"
#include "support/waiting.h"

namespace {

using namespace testwait;

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

int FindItem(const ListBoxState& list, const std::string& part) {
  for (std::size_t i = 0; i < list.items.size(); ++i)
    if (list.items[i].find(part) != std::string::npos) return static_cast<int>(i);
  return -1;
}

bool WaitForMessages(ChildProcess& dump, std::size_t count) {
  return Pump([&] { return ParseMidiDump(dump.Output()).size() >= count; });
}

struct PortsE2ETest : ::testing::Test {
  JackServer server;
  ScriptedSeam seam;
  // The peers outlive our ports (TearDown closes those first): a peer leaving changes the
  // graph, and libjack may crash a client that unregisters a port while it is told about
  // that change (the latency notification race of JACK2).
  std::unique_ptr<JackMidiSender> sender;
  std::unique_ptr<ChildProcess> dump;

  void SetUp() override {
    ASSERT_TRUE(server.Running());
    ResetProgramState();  // also selects the virtual backend
    ASSERT_TRUE(midisys::SelectBackend("rtmidi"));
  }
  void TearDown() override {
    if (midiio::gInputHandle != 0) midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    ui::RunPostedWork();
    EXPECT_TRUE(seam.boxes.empty()) << seam.boxes[0].title << ": " << seam.boxes[0].text;
    ResetProgramState();
  }

  // Starts jack_midi_dump under `client` and opens our output on its input port.
  void OpenOutputOnDump(const std::string& client) {
    dump = std::make_unique<ChildProcess>(std::vector<std::string>{"jack_midi_dump", client});
    EXPECT_TRUE(dump->Started());
    EXPECT_TRUE(WaitForJackPort(client + ":", kWaitMs));
    midiio::gOutputPorts = {};
    midiio::ListOutputPorts(midiio::gOutputPorts);
    int index = FindItem(midiio::gOutputPorts, client);
    EXPECT_GE(index, 0) << "no output item for " << client;
    midiio::gOutputPorts.selected = index;
    midiio::OpenOutputPort(index);
    EXPECT_NE(midiio::gOutputHandle, 0u);
  }

  // Starts a JACK sender under `client` and opens our input on its output port.
  void OpenInputOnSender(const std::string& client) {
    sender = std::make_unique<JackMidiSender>(client);
    ASSERT_TRUE(sender->Ok());
    ASSERT_TRUE(WaitForJackPort(sender->PortName(), kWaitMs));
    midiio::gInputPorts = {};
    midiio::ListInputPorts(midiio::gInputPorts);
    int index = FindItem(midiio::gInputPorts, client);
    ASSERT_GE(index, 0) << "no input item for " << client;
    midiio::gInputPorts.selected = index;
    midiio::OpenInputPort(index);
    ASSERT_NE(midiio::gInputHandle, 0u);
  }
};

TEST_F(PortsE2ETest, OutputPortDeliversExactlyTheBytesSent) {
  OpenOutputOnDump("ovk-e2e-dump");
  ASSERT_NE(midiio::gOutputHandle, 0u);
  EXPECT_EQ(monitor::Text(monitor::Count() - 1),
            "MIDI Output Opened\t" +
                midiio::gOutputPorts.items[static_cast<std::size_t>(midiio::gOutputPorts.selected)]);
  midiio::SendShortMessage(ShortMessageWord(0x90, 0x3C, 0x64));
  midiio::SendShortMessage(ShortMessageWord(0x80, 0x3C, 0x00));
  midiio::SendShortMessage(ShortMessageWord(0xB3, 0x07, 0x7F));
  midiio::SendShortMessage(ShortMessageWord(0xC1, 0x05, 0x00));
  EXPECT_EQ(midiio::SendSysexText(midiio::gOutputHandle, "F0 7E7F 09 01F7", 1), 1);
  midiio::SendShortMessage(ShortMessageWord(0xF8, 0, 0));

  const Messages expected = {{0x90, 0x3C, 0x64},
                             {0x80, 0x3C, 0x00},
                             {0xB3, 0x07, 0x7F},
                             {0xC1, 0x05},
                             {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                             {0xF8}};
  ASSERT_TRUE(WaitForMessages(*dump, expected.size())) << dump->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more may follow
  EXPECT_EQ(ParseMidiDump(dump->Output()), expected);
  EXPECT_TRUE(Pump([] {
    for (const auto& line : monitor::AllTexts())
      if (line == "Sending MIDI Output Data Finished") return true;
    return false;
  }));
}

TEST_F(PortsE2ETest, IncomingMessagesBecomeLinesAndArePassedOn) {
  OpenInputOnSender("ovk-e2e-src");
  OpenOutputOnDump("ovk-e2e-thru");
  monitor::Clear();

  const Messages sent = {{0x90, 0x3C, 0x64}, {0xB2, 0x07, 0x50}, {0xC0, 0x05}, {0xF8}, {0xF2, 0x10, 0x00}};
  for (const Bytes& m : sent) sender->Send(m);
  ASSERT_TRUE(sender->WaitUntilSent(kWaitMs));
  ASSERT_TRUE(Pump([&] { return monitor::Count() >= sent.size(); }));
  auto lines = monitor::AllTexts();
  ASSERT_EQ(lines.size(), sent.size());
  EXPECT_EQ(lines[0], "Channel \t0\tNote On   \t60\tVelocity\t100");
  EXPECT_EQ(lines[1], "Channel \t2/0\tController\t7\tValue   \t80");
  EXPECT_EQ(lines[2], "Channel \t0\tProgram   \t5\t\t0");
  EXPECT_EQ(lines[3].rfind("Real Time Clock\tF8\t", 0), 0u) << lines[3];
  EXPECT_EQ(lines[3].substr(lines[3].size() - 4), " ms.");
  EXPECT_EQ(lines[4].rfind("System Common Song Position Pointer\tF2\t10\t0\t", 0), 0u) << lines[4];
  EXPECT_EQ(monitor::Selected(), static_cast<int>(lines.size()) - 1);

  ASSERT_TRUE(WaitForMessages(*dump, sent.size())) << dump->Output();
  EXPECT_EQ(ParseMidiDump(dump->Output()), sent);
}

TEST_F(PortsE2ETest, LongSysexArrivesAsBufferSizedDumps) {
  OpenInputOnSender("ovk-e2e-syx");
  monitor::Clear();

  Bytes message(8000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>((i * 13) & 0x7F);
  message.front() = 0xF0;
  message.back() = 0xF7;
  // One JACK period (256 frames) holds a MIDI buffer of about 1 KiB: the dump travels as
  // several events that continue it.
  // A cycle the server missed loses a part of the dump: then it is sent again.
  for (int retry = 0;; ++retry) {
    sysexdumps::Clear();
    const int xruns = sender->Xruns();
    sender->Send(message, 500);
    ASSERT_TRUE(sender->WaitUntilSent(kWaitMs));
    if (Pump([] { return sysexdumps::Count() >= 8; }, 3000)) break;
    ASSERT_TRUE(sender->Xruns() != xruns && retry < 10) << sysexdumps::Count() << " dumps, no missed cycle";
    Pump([] { return false; }, 200);  // what is left of the spoilt run
    monitor::Clear();
  }
  auto dumps = sysexdumps::Snapshot();
  ASSERT_EQ(dumps.size(), 8u);
  Bytes joined;
  for (const auto& d : dumps) joined.insert(joined.end(), d->begin(), d->end());
  EXPECT_EQ(joined, message);
  for (std::size_t i = 0; i + 1 < dumps.size(); ++i) EXPECT_EQ(dumps[i]->size(), 1024u);
  ASSERT_TRUE(Pump([] { return monitor::Count() >= 8; }));
  auto lines = monitor::AllTexts();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Sysex bulk received from 1024 bytes after 0 ms.");
  EXPECT_EQ(lines[7].rfind("Sysex bulk received from 832 bytes after ", 0), 0u) << lines[7];
  EXPECT_TRUE(gMain.syxSaveEnabled);
  EXPECT_TRUE(gMain.syxShowEnabled);
  EXPECT_FALSE(gMain.syxSendEnabled);  // no output open
}

}  // namespace
