// A generated MIDI file played on the 1 ms timer through the RtMidi backend into a JACK
// client on a private JACK server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/main_window.h"
#include "app/program_state.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "support/jack_midi_receiver.h"
#include "support/jack_server.h"
#include "support/smf_writer.h"

namespace {

using smfw::Track;

// Two tracks on channels 0 and 1 at 500 ticks per quarter note and 120 beats per minute,
// so that one tick lasts 1 ms: notes, controllers, pitch wheel and program changes on both
// channels, with gaps from 0 to 60 ms.
smfw::Bytes PlaybackFile() {
  Track conductor;
  // 500000 microseconds per quarter note divided by 500 ticks are 1000 microseconds per tick.
  conductor.Text(0, 0x03, "e2e").Tempo(0, 500000).End();
  Track tracks[2];
  for (int channel = 0; channel < 2; ++channel) {
    Track& t = tracks[channel];
    const auto status = [channel](int kind) { return static_cast<std::uint8_t>(kind | channel); };
    t.Event(channel * 3, {status(0xC0), static_cast<std::uint8_t>(10 + channel)});
    for (int i = 0; i < 24; ++i) {
      // Notes stay within 48 to 83. On channel 0, i = 8 gives 40 % 36 = 4 and so note 52.
      const auto note = static_cast<std::uint8_t>(48 + (i * 5 + channel * 7) % 36);
      // Spreads the gaps over 0 to 60 ticks without a random source, so each run plays the same
      // file: on channel 0, i = 4 gives 68 % 61 = 7.
      const std::uint32_t gap = static_cast<std::uint32_t>((i * 17 + channel * 11) % 61);
      t.Event(gap, {status(0x90), note, 100});
      t.Event(5 + i % 7, {status(0x80), note, 0});
      // The extra events fall at different steps: controllers at i = 2, 8, 14, 20, pitch wheel at
      // 5, 13, 21 and program changes at 4, 13, 22. At i = 13 a pitch wheel and a program change
      // follow each other one tick apart.
      if (i % 6 == 2) t.Event(3, {status(0xB0), 7, static_cast<std::uint8_t>(60 + i)});
      if (i % 8 == 5) t.Event(2, {status(0xE0), 0x00, static_cast<std::uint8_t>(0x30 + i)});
      if (i % 9 == 4) t.Event(1, {status(0xC0), static_cast<std::uint8_t>(20 + i)});
    }
    t.End();
  }
  return smfw::File(1, 500, {conductor, tracks[0], tracks[1]});
}

// Gives the message as it looks on the wire. Program change and channel pressure have one data
// byte, so data2 is left out; with it the comparison with the received bytes would fail.
std::vector<std::uint8_t> Bytes(const smf::TimedMidiEvent& e) {
  const int kind = e.status & 0xF0;
  if (kind == 0xC0 || kind == 0xD0) return {e.status, e.data1};
  return {e.status, e.data1, e.data2};
}

// Matches a part of the name, unlike an exact lookup, and returns -1 when no port contains it.
int FindOutputDevice(const std::string& namePart) {
  for (std::uint32_t i = 0; i < midisys::OutGetNumDevs(); ++i) {
    std::string name;
    if (midisys::OutGetDevCaps(i, name) == midisys::kNoError && name.find(namePart) != std::string::npos)
      return static_cast<int>(i);
  }
  return -1;
}

struct PlaybackE2E : ::testing::Test {
  std::string path;

  void SetUp() override {
    ResetProgramState();
    // The process id keeps test processes running side by side from sharing the file.
    path = (std::filesystem::temp_directory_path() / ("ornavek-e2e-" + std::to_string(getpid()) + ".mid")).string();
  }
  void TearDown() override {
    // The timer goes first, so that no tick sends on a handle that is being closed. The test's
    // server is a local of the test body and has already been destroyed by now.
    midiio::StopTimer(0);
    // The exchange clears the global handle before the port is closed, so a later reader finds 0
    // and not a closed handle.
    if (const midisys::Handle h = midiio::gOutputHandle.exchange(0)) midisys::OutClose(h);
    midisys::SelectBackend("virtual");
    std::filesystem::remove(path);
    ResetProgramState();
  }
};

TEST_F(PlaybackE2E, AFilePlaysCompleteInOrderAndOnTime) {
  JackServer server(256);
  ASSERT_TRUE(server.Running());
  ASSERT_TRUE(midisys::SelectBackend("rtmidi"));
  JackMidiReceiver receiver(UniqueJackName("smf-rx"));
  ASSERT_TRUE(receiver.Ok());

  ASSERT_TRUE(smfw::WriteFile(path, PlaybackFile()));
  smf::gFileTiming = smf::ReadMidiFile(path, smf::gFileEvents, false).timing;
  ASSERT_FALSE(smf::gFileEvents.empty());
  const int device = FindOutputDevice(receiver.PortName());
  ASSERT_GE(device, 0) << "no output port for the receiver's input";
  midisys::Handle handle = 0;
  ASSERT_EQ(midisys::OutOpen(&handle, static_cast<std::uint32_t>(device), nullptr, 0, 0), midisys::kNoError);
  midiio::gOutputHandle = handle;

  // The output channel is 0: its program changes stay unsent, everything else goes out.
  gNotes.outputChannel = 0;
  std::vector<std::vector<std::uint8_t>> expected;
  std::vector<double> expectedMs;
  const float msPerTick = smf::MsPerTick(smf::gFileTiming);
  ASSERT_EQ(msPerTick, 1.0f);
  smf::gMsPerTick = msPerTick;
  for (const smf::TimedMidiEvent& e : smf::gFileEvents) {
    // Matches program changes on channel 0 only; those on channel 1 have status 0xC1 and stay in
    // the expected list.
    if (e.status == 0xC0) continue;
    expected.push_back(Bytes(e));
    expectedMs.push_back(std::trunc(e.time * static_cast<double>(msPerTick)));
  }
  const double lastMs = expectedMs.back();
  // Times between consecutive messages, against the file's: within 2 ms plus one period.
  const double tolerance = 2.0 + server.PeriodMs();

  // A run spoilt by a cycle the server missed, or by a tick the timer thread came to late
  // (on a loaded machine), is run again; one spoilt without either fails.
  constexpr int kRetries = 20;
  int retries = 0;
  for (;;) {
    receiver.Clear();
    smf::ResetPlayback();
    // Set after the reset, so that each run has this rate whatever the reset leaves behind.
    smf::gMsPerTick = msPerTick;
    gPlaybackTicks = 0;
    // Both counters are read before the timer starts, so that a change afterwards belongs to this
    // run.
    const int xruns = receiver.Xruns();
    const std::uint64_t late = midisys::TimerLateTicks();
    gPlaybackTimerId = midiio::StartTimer(0, 1, smf::PlaybackTick);
    ASSERT_NE(gPlaybackTimerId.load(), 0u);
    // The playback sets the timer id back to 0 when it ends. The limit is the file's length plus
    // 10 seconds, so a playback that never ends fails the test.
    for (int waited = 0; gPlaybackTimerId.load() != 0 && waited < lastMs + 10000; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(gPlaybackTimerId.load(), 0u) << "the playback did not end by itself";
    EXPECT_EQ(gPlaybackTicks.load(), 0);
    // The result is not needed: if events are missing, the comparison below shows it.
    receiver.WaitForEvents(expected.size(), 5000);

    const auto received = receiver.Events();
    const auto frames = receiver.Frames();
    bool onTime = received.size() == expected.size();
    double worst = 0;
    // Compares the gaps between neighbours, so a constant delay between timer and receiver cancels
    // out. It runs only when the counts match, because both lists share the index. At 48000 frames
    // a second, 480 frames are 10 ms.
    for (std::size_t i = 1; onTime && i < frames.size(); ++i) {
      const double gotMs = static_cast<double>(frames[i] - frames[i - 1]) * 1000.0 / 48000.0;
      worst = std::max(worst, std::abs(gotMs - (expectedMs[i] - expectedMs[i - 1])));
    }
    onTime = onTime && worst <= tolerance;
    const bool spoilt = receiver.Xruns() != xruns || midisys::TimerLateTicks() != late;
    // Runs again only if the result is wrong, a counter has moved and retries are left. Otherwise
    // control goes on to the assertions, which pass a good run and report a bad one.
    if (!(received == expected && onTime) && spoilt && retries < kRetries) {
      ++retries;
      RecordProperty("retries", retries);
      continue;
    }
    ASSERT_EQ(received, expected) << "xruns " << receiver.Xruns() - xruns << ", retries " << retries;
    ASSERT_EQ(frames.size(), expected.size());
    // Repeats the comparison on the final run to name each pair of messages that is off.
    for (std::size_t i = 1; i < frames.size(); ++i) {
      const double gotMs = static_cast<double>(frames[i] - frames[i - 1]) * 1000.0 / 48000.0;
      EXPECT_NEAR(gotMs, expectedMs[i] - expectedMs[i - 1], tolerance)
          << "between messages " << i - 1 << " and " << i << ", retries " << retries;
    }
    RecordProperty("worst_deviation_us", static_cast<int>(worst * 1000));
    break;
  }
  // The button text changes through work posted for the UI, which nothing else runs in this test.
  ui::RunPostedWork();
  EXPECT_EQ(gMain.playButtonText, "Play Events");
}

}  // namespace
