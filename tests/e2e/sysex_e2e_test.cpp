// Syx Load and Syx Send against a real peer: three dumps loaded from a .syx file go out
// through the RtMidi backend to jack_midi_dump on a private JACK server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/program_state.h"
#include "app/main_window.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "base/sysex_dumps.h"
#include "monitor/sysex_files.h"
#include "support/jack_server.h"
#include "support/scripted_seam.h"
#include "support/waiting.h"

namespace {

using namespace testwait;

using Bytes = std::vector<std::uint8_t>;

// Inner bytes stay below 0x80, so none can pass for a status byte inside the dump; the ends are
// then overwritten with F0 and F7, which needs a size of at least 2. The seed shifts the pattern:
// d[1] is 14 for seed 1 and 27 for seed 2, so swapped dumps would not compare equal.
Bytes MakeDump(std::size_t size, std::uint8_t seed) {
  Bytes d(size);
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>((seed * 13 + i) % 0x80);
  d.front() = 0xF0;
  d.back() = 0xF7;
  return d;
}

// Counts whole-line matches from index `first` on, so a monitor count taken before a send leaves
// earlier lines out.
std::size_t FinishedLinesFrom(std::size_t first) {
  std::size_t n = 0;
  std::vector<std::string> lines = monitor::AllTexts();
  for (std::size_t i = first; i < lines.size(); ++i) n += lines[i] == "Sending MIDI Output Data Finished";
  return n;
}

struct SysexE2e : ::testing::Test {
  JackServer server{256};
  ScriptedSeam seam;
  std::string dir;

  void SetUp() override {
    ASSERT_TRUE(server.Running());
    ResetProgramState();  // also selects the virtual backend
    // Has to follow the reset, which would put the virtual backend back.
    ASSERT_TRUE(midisys::SelectBackend("rtmidi"));
    std::string pattern = (std::filesystem::temp_directory_path() / "ornavek-sysex-e2e-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    // Released while the backend that opened the port is still selected.
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    midisys::SelectBackend("virtual");
    ResetProgramState();
    std::filesystem::remove_all(dir);
  }
};

TEST_F(SysexE2e, ThreeLoadedDumpsReachJackMidiDumpWholeAndInOrder) {
  ChildProcess dump({"jack_midi_dump", "syx-dump"});
  ASSERT_TRUE(dump.Started());
  // A started process has not necessarily registered its port yet, and the listing below is taken
  // just once.
  ASSERT_TRUE(WaitForJackPort("syx-dump:input", 10000));

  midiio::ListOutputPorts(midiio::gOutputPorts);
  int device = -1;
  for (std::size_t i = 0; i < midiio::gOutputPorts.items.size(); ++i)
    if (midiio::gOutputPorts.items[i].find("syx-dump:input") != std::string::npos) device = static_cast<int>(i);
  ASSERT_GE(device, 0) << "jack_midi_dump's port is not among the output ports";
  midiio::gOutputPorts.selected = device;
  midiio::OpenOutputPort(device);
  ASSERT_NE(midiio::gOutputHandle.load(), 0u);

  // Three dumps with stray bytes around them, as a librarian file may hold.
  const std::vector<Bytes> dumps = {MakeDump(12, 1), MakeDump(200, 2), MakeDump(6, 3)};
  Bytes file = {0x00, 0x7F};
  for (const Bytes& d : dumps) {
    file.insert(file.end(), d.begin(), d.end());
    file.push_back(0x00);
  }
  // The temporary stream closes at the end of this statement, so the file is complete before Syx
  // Load reads it.
  std::ofstream(dir + "three.syx", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  seam.fileAnswers = {dir + "three.syx"};
  ClickSyxLoad();
  ASSERT_EQ(sysexdumps::Count(), 3u);
  ASSERT_TRUE(gMain.syxSendEnabled);
  std::size_t before = monitor::Count();

  ClickSyxSend();

  // Waiting for "at least" lets a surplus message through to the comparison below, which then
  // fails on it.
  ASSERT_TRUE(WaitUntil([&] { return ParseMidiDump(dump.Output()).size() >= dumps.size(); }, 10000)) << dump.Output();
  EXPECT_EQ(ParseMidiDump(dump.Output()), dumps);
  EXPECT_TRUE(WaitUntil([&] { return FinishedLinesFrom(before) == 3; }, 5000));
  // Checked again so that a failure shows the actual count.
  EXPECT_EQ(FinishedLinesFrom(before), 3u);
  EXPECT_TRUE(seam.boxes.empty());
}

}  // namespace
