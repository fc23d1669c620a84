#include <gtest/gtest.h>

#include "app/monitor_list.h"
#include "app/shell_state.h"
#include "app/ui_seam.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "support/smf_writer.h"

namespace {

using smfw::Track;

void LoadFile(std::uint16_t division, const Track& track) {
  ReadMidiData(smfw::File(0, division, {track}), gFileEvents, nullptr);
}

struct Playback : ::testing::Test {
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    ResetShellState();
    monitor::Clear();
    ui::RunPostedWork();
    gFileEvents.clear();
    ReadMidiData({}, gFileEvents, nullptr);
    gMsPerTick = 1.0f;
    DrawPlaybackProgress(0, 0, true);
  }
};

TEST_F(Playback, MsPerTickFromDivisionAndTempo) {
  EXPECT_EQ(MsPerTick(), 1.0f);  // no file read yet

  Track plain;
  plain.Event(0, {0x90, 1, 1}).End();
  LoadFile(480, plain);
  EXPECT_EQ(MsPerTick(), 1.04166663f);
  EXPECT_EQ(gMsPerTick.load(), 1.04166663f);

  Track faster;
  faster.Tempo(0, 250000).End();
  LoadFile(500, faster);
  EXPECT_EQ(MsPerTick(), 0.5f);

  LoadFile(0xE728, plain);  // 25 frames of 40 ticks
  EXPECT_EQ(MsPerTick(), 1.0f);
  LoadFile(0xE250, plain);  // 30 frames of 80 ticks
  EXPECT_EQ(MsPerTick(), static_cast<float>(1000.0 / 2400));

  // Divisions that would divide by zero.
  LoadFile(0, plain);
  EXPECT_EQ(MsPerTick(), 1.0f);
  LoadFile(0xE700, plain);
  EXPECT_EQ(MsPerTick(), 1.0f);
}

TEST_F(Playback, TheStripShowsTheShareOfEventsSent) {
  DrawPlaybackProgress(100, 50, false);
  const Image24& strip = ProgressStrip();
  ASSERT_EQ(strip.width, 525);
  ASSERT_EQ(strip.height, 3);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(strip.At(0, y), 0x0000FFu);
    EXPECT_EQ(strip.At(261, y), 0x0000FFu);
    EXPECT_EQ(strip.At(262, y), 0x000000u);
    EXPECT_EQ(strip.At(524, y), 0x000000u);
  }
  DrawPlaybackProgress(100, 99, false);
  EXPECT_EQ(strip.At(518, 1), 0x0000FFu);  // 525 / 100 * 99 = 519.75
  EXPECT_EQ(strip.At(519, 1), 0x000000u);  // one event short of the full width
  DrawPlaybackProgress(0, 0, true);
  EXPECT_EQ(strip.At(0, 0), 0xC8D0D4u);
  EXPECT_EQ(strip.At(524, 2), 0xC8D0D4u);
}

TEST_F(Playback, PauseSelectsTheFirstLineAtOrAfterThePosition) {
  monitor::Append("path");
  monitor::Append("header");
  monitor::AppendValue("a", 0);
  monitor::AppendValue("b", 4999);
  monitor::AppendValue("c", 5000);
  monitor::AppendValue("d", 7000);
  gMsPerTick = 1.0f;
  gPlaybackTicks = 5000;
  SelectLineAtPlayPosition();
  EXPECT_EQ(monitor::Selected(), 4);

  gMsPerTick = 2.0f;  // 5000 ms are tick 2500
  SelectLineAtPlayPosition();
  EXPECT_EQ(monitor::Selected(), 3);

  gPlaybackTicks = 0;  // lines without a value count as 0
  SelectLineAtPlayPosition();
  EXPECT_EQ(monitor::Selected(), 0);

  monitor::Select(2);
  gMsPerTick = 1.0f;
  gPlaybackTicks = 9000;  // past every line: the selection stays
  SelectLineAtPlayPosition();
  EXPECT_EQ(monitor::Selected(), 2);

  gMsPerTick = 0.0f;  // a tempo of 0
  SelectLineAtPlayPosition();
  EXPECT_EQ(monitor::Selected(), 2);
}

TEST_F(Playback, TheLastEventStopsAndRewinds) {
  Track t;
  t.Event(0, {0x91, 60, 100}).Event(3, {0x81, 60, 0}).End();
  LoadFile(480, t);
  gMsPerTick = 1.0f;
  gPlaybackTimerId = 7;
  gMain.playButtonText = "Pause";
  gMain.panelColour = kPanelRed;
  for (int tick = 0; tick < 3; ++tick) PlaybackTick();
  EXPECT_EQ(gPlaybackTicks.load(), 3);
  EXPECT_EQ(gPlaybackTimerId.load(), 7u);
  PlaybackTick();  // the last event is due
  EXPECT_EQ(gPlaybackTicks.load(), 0);
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
  // Button and panel change on the main thread.
  EXPECT_EQ(gMain.playButtonText, "Pause");
  ui::RunPostedWork();
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  EXPECT_EQ(gMain.panelColour, kPanelGreen);
  EXPECT_EQ(ProgressStrip().At(0, 0), 0xC8D0D4u);
}

TEST_F(Playback, TheStripIsDrawnOnTheMainThread) {
  Track t;
  for (int i = 0; i < 10; ++i) t.Event(1, {0x91, 60, 100});
  t.End();
  LoadFile(480, t);
  gMsPerTick = 1.0f;
  for (int tick = 0; tick <= 6; ++tick) PlaybackTick();  // events 0 to 5 sent
  EXPECT_EQ(ProgressStrip().At(0, 0), 0xC8D0D4u);
  ui::RunPostedWork();
  EXPECT_EQ(ProgressStrip().At(261, 0), 0x0000FFu);  // 525 / 10 * 5 = 262.5
  EXPECT_EQ(ProgressStrip().At(262, 0), 0x000000u);
}

}  // namespace
