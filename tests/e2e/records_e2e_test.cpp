// A record replayed to jack_midi_dump on a private JACK server through the RtMidi backend:
// from the voice-list window's commands (each line on its own channel, then with "Send On
// Chn"), and by the program itself when it is started with the record file.
//
// Only the bytes and their order are compared, never their times. A dummy-driver server
// without realtime scheduling misses cycles on a busy machine, and a cycle it misses loses
// what the clients wrote in it ("client was not finished" in its log); the server runs with
// long periods to make that rare, and a replay is tried again only when the server's log
// shows that it missed cycles meanwhile. Any other difference fails at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/main_window.h"
#include "app/program_state.h"
#include "app/voice_window.h"
#include "app/window_module.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "midi_io/ports.h"
#include "midi_system/midi_system.h"
#include "support/jack_server.h"
#include "support/scripted_seam.h"
#include "support/waiting.h"

namespace {

using namespace testwait;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

constexpr const char* kRecord =
    "4;0;121;1;5;Piano;\r\n"
    "3;1;1;10;Organ;\r\n"
    "30;0;1;8;64;Vibrato;\r\n"
    "10;3;7;100;Volume;\r\n"
    "50;Reset;F0 7E 7F 09 01 F7;\r\n"
    "20;2;0;0;2;Range;\r\n";

// What kRecord sends with "Send MSB LSB" down; `channel` < 0: each line's own channel.
Messages Expected(int channel) {
  auto on = [channel](int status, int own) {
    return static_cast<std::uint8_t>(status | (channel < 0 ? own : channel));
  };
  return {
      {on(0xB0, 0), 0x00, 0x79}, {on(0xB0, 0), 0x20, 0x01},
      {on(0xC0, 0), 0x05},       {on(0xB0, 1), 0x20, 0x01},
      {on(0xC0, 1), 0x0A},       {on(0xB0, 0), 0x63, 0x01},
      {on(0xB0, 0), 0x62, 0x08}, {on(0xB0, 0), 0x06, 0x40},
      {on(0xB0, 3), 0x07, 0x64}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
      {on(0xB0, 2), 0x65, 0x00}, {on(0xB0, 2), 0x64, 0x00},
      {on(0xB0, 2), 0x06, 0x02},
  };
}

// Cycles the server reports missed so far.
std::size_t MissedCycles(const JackServer& server) {
  std::ifstream log("/tmp/" + server.Name() + ".log");
  std::string line;
  std::size_t count = 0;
  while (std::getline(log, line)) count += line.find("XRun") != std::string::npos;
  return count;
}

constexpr int kAttempts = 4;

// Runs `replay` until the messages jack_midi_dump receives from one run are exactly
// `expected`; `stop` ends a run (the program started by it).
void ExpectReplay(const JackServer& server, ChildProcess& dump, const std::function<void()>& replay,
                  const Messages& expected, const std::function<void()>& stop = {}) {
  for (int attempt = 1;; ++attempt) {
    const std::size_t before = ParseMidiDump(dump.Output()).size();
    const std::size_t missedBefore = MissedCycles(server);
    replay();
    auto received = [&] {
      const Messages all = ParseMidiDump(dump.Output());
      return Messages(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    };
    const bool complete = WaitUntil([&] { return received().size() >= expected.size(); }, 10000);
    // Nothing more may follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (stop) stop();
    const Messages got = received();
    if (got == expected) return;
    const bool lostCycles = MissedCycles(server) > missedBefore;
    if (!lostCycles || attempt == kAttempts) {
      ADD_FAILURE() << (complete ? "other messages" : "messages missing") << " after " << attempt << " attempt(s)"
                    << (lostCycles ? " (the server missed cycles)" : "") << ":\n"
                    << dump.Output();
      EXPECT_EQ(got, expected);
      return;
    }
    std::fprintf(stderr, "attempt %d lost messages while the server missed cycles; replaying\n", attempt);
  }
}

struct RecordsE2e : ::testing::Test {
  JackServer server{2048};
  ScriptedSeam seam;
  std::string dir;

  void SetUp() override {
    ASSERT_TRUE(server.Running());
    ResetProgramState();
    ASSERT_TRUE(midisys::SelectBackend("rtmidi"));
    std::string pattern = (fs::temp_directory_path() / "ornavek-records-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    FillFirstRunSettings(gSettings);
    std::ofstream(dir + "Session.ovk", std::ios::binary) << kRecord;
  }
  void TearDown() override {
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    midisys::SelectBackend("virtual");
    ResetProgramState();
    SetProgramDirectory("");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The MIDI OUT list's item for the dump's input port; -1 when it is not listed.
  static int DumpPortItem(const std::string& client) {
    midiio::ListOutputPorts(midiio::gOutputPorts);
    for (std::size_t i = 0; i < midiio::gOutputPorts.items.size(); ++i)
      if (midiio::gOutputPorts.items[i].find(client + ":input") != std::string::npos) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(RecordsE2e, TheWindowReplaysARecordOnItsChannelsAndOnAnother) {
  const std::string client = UniqueJackName("rec-dump");
  ChildProcess dump({"jack_midi_dump", client});
  ASSERT_TRUE(dump.Started());
  ASSERT_TRUE(WaitForJackPort(client + ":input", 10000));
  const int item = DumpPortItem(client);
  ASSERT_GE(item, 0) << "jack_midi_dump's port is not among the output ports";
  ClickOutputPort(item);
  ASSERT_NE(midiio::gOutputHandle.load(), 0u);

  SetUpVoiceListWindow();
  ChangeRecordCombo("Session");
  ASSERT_TRUE(gVoice.playRecordEnabled);
  gVoice.sendMsbLsb = true;
  ExpectReplay(server, dump, ClickPlayRecord, Expected(-1));
  EXPECT_EQ(gNotes.outputChannel, 2);

  ExpectReplay(
      server, dump,
      [] {
        ASSERT_TRUE(ClickSendOnChn(true));
        ChooseRecordChannel(10);
      },
      Expected(9));
  EXPECT_FALSE(gVoice.sendOnChn);
  EXPECT_EQ(gNotes.outputChannel, 9);
  EXPECT_TRUE(seam.boxes.empty());
}

// The program started with a record: its first line opens the dump's port (with "Use MIDI
// Output Set In OVK Records" checked in the settings file), the others are sent to it.
TEST_F(RecordsE2e, TheProgramStartedWithARecordSendsIt) {
#ifndef ORNAVEK_PROGRAM
  GTEST_SKIP() << "the program is not built in this configuration";
#else
  const std::string client = UniqueJackName("start-dump");
  ChildProcess dump({"jack_midi_dump", client});
  ASSERT_TRUE(dump.Started());
  ASSERT_TRUE(WaitForJackPort(client + ":input", 10000));
  const int item = DumpPortItem(client);
  ASSERT_GE(item, 0);
  const std::string portName = midiio::gOutputPorts.items[static_cast<std::size_t>(item)];

  // The program reads its settings next to itself: a link to it (and to the window code it
  // loads from its own folder) in the case's folder.
  const std::string program = dir + "ornavek";
  const fs::path built(ORNAVEK_PROGRAM);
  for (const auto& [from, to] : {std::pair{built, fs::path(program)}, std::pair{built.parent_path() / kWindowModuleFile,
                                                                                fs::path(dir) / kWindowModuleFile}}) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, ec);
    ASSERT_FALSE(ec) << from << ": " << ec.message();
  }
  gSettings.SetUseRecordOutput(true);
  ASSERT_TRUE(WriteSettings(dir + "OVKPreferences.dat", gSettings));
  const std::string record = dir + "start.ovk";
  std::ofstream(record, std::ios::binary) << "150;" << item << ";0;0;0;" << portName << ";\r\n" << kRecord;

  // "Send MSB LSB" starts up: only the program changes of the voices.
  Messages expected = Expected(-1);
  expected.erase(expected.begin() + 3);
  expected.erase(expected.begin(), expected.begin() + 2);
  std::unique_ptr<ChildProcess> ornavek;
  ExpectReplay(
      server, dump,
      [&] {
        // Without the line-buffering preload of ChildProcess: a sanitizer build of the
        // program refuses to start behind another preloaded library.
        ornavek = std::make_unique<ChildProcess>(std::vector<std::string>{
            "env", "-u", "LD_PRELOAD", "QT_QPA_PLATFORM=offscreen", program, "--midi-backend", "rtmidi", record});
        ASSERT_TRUE(ornavek->Started());
      },
      expected, [&] { ornavek.reset(); });
#endif
}

}  // namespace
