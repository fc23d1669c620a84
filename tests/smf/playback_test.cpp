#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "app/main_window.h"
#include "app/program_state.h"
#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"
#include "midi_system/midi_backend.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "midi_system/virtual_midi.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "support/smf_writer.h"

using namespace smf;

namespace {

using smfw::Track;

// As the main window loads a file: its events and their timing.
void LoadFile(std::uint16_t division, const Track& track) {
  // gMsPerTick is not touched here, so a test that goes on to call PlaybackTick sets it itself.
  // The null sink means that no listing is made.
  gFileTiming = ReadMidiData(smfw::File(0, division, {track}), gFileEvents, nullptr).timing;
}

struct Playback : ::testing::Test {
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }
};

TEST_F(Playback, MsPerTickFromDivisionAndTempo) {
  EXPECT_EQ(MsPerTick(gFileTiming), 1.0f);  // no file read yet

  Track plain;
  plain.Event(0, {0x90, 1, 1}).End();
  LoadFile(480, plain);
  EXPECT_EQ(MsPerTick(gFileTiming), 1.04166663f);

  Track faster;
  faster.Tempo(0, 250000).End();
  LoadFile(500, faster);
  EXPECT_EQ(MsPerTick(gFileTiming), 0.5f);

  LoadFile(0xE728, plain);  // 25 frames of 40 ticks
  EXPECT_EQ(MsPerTick(gFileTiming), 1.0f);
  LoadFile(0xE250, plain);  // 30 frames of 80 ticks
  EXPECT_EQ(MsPerTick(gFileTiming), static_cast<float>(1000.0 / 2400));

  // Divisions that would divide by zero.
  LoadFile(0, plain);
  EXPECT_EQ(MsPerTick(gFileTiming), 1.0f);
  LoadFile(0xE700, plain);
  EXPECT_EQ(MsPerTick(gFileTiming), 1.0f);

  // Bytes without a MIDI header, and the reset: as no file.
  gFileTiming =
      ReadMidiData(smfw::Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0}, gFileEvents, nullptr).timing;
  EXPECT_EQ(MsPerTick(gFileTiming), 1.0f);
  LoadFile(480, plain);
  ResetFileEvents();
  EXPECT_TRUE(gFileEvents.empty());
  EXPECT_EQ(MsPerTick(gFileTiming), 1.0f);
}

TEST_F(Playback, TheStripShowsTheShareOfEventsSent) {
  DrawPlaybackProgress(100, 50, false);
  // A reference to the live strip: the checks after the later draws rely on it showing them.
  const Image24& strip = ProgressStrip();
  ASSERT_EQ(strip.width, 525);
  ASSERT_EQ(strip.height, 3);
  for (int y = 0; y < 3; ++y) {
    // 525 / 100 * 50 = 262.5 is cut to 262 filled columns, 0 to 261.
    EXPECT_EQ(strip.At(0, y), 0x0000FFu);
    EXPECT_EQ(strip.At(261, y), 0x0000FFu);
    EXPECT_EQ(strip.At(262, y), 0x000000u);
    EXPECT_EQ(strip.At(524, y), 0x000000u);
  }
  DrawPlaybackProgress(100, 99, false);
  EXPECT_EQ(strip.At(518, 1), 0x0000FFu);  // 525 / 100 * 99 = 519.75
  EXPECT_EQ(strip.At(519, 1), 0x000000u);  // one event short of the full width
  // With the flag set the whole strip takes the idle colour; the total of 0 does no harm.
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
  // No timer runs in this test; the non-zero id only makes its return to 0 visible.
  gPlaybackTimerId = 7;
  gMain.playButtonText = "Pause";
  gMain.panelColour = kPanelRed;
  // These calls handle counters 0 to 2; the Note Off is due at 3, which is the next call's.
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
  // The events lie on ticks 1 to 10, so counters 0 to 6 send six of them.
  for (int tick = 0; tick <= 6; ++tick) PlaybackTick();  // events 0 to 5 sent
  EXPECT_EQ(ProgressStrip().At(0, 0), 0xC8D0D4u);
  ui::RunPostedWork();
  // The strip is drawn for 5, the index of the last event sent; the count 6 would fill 315
  // columns.
  EXPECT_EQ(ProgressStrip().At(261, 0), 0x0000FFu);  // 525 / 10 * 5 = 262.5
  EXPECT_EQ(ProgressStrip().At(262, 0), 0x000000u);
}

// ---- sending, on the virtual backend ----

struct PlaybackSending : Playback {
  std::uint32_t device = 0;

  void SetUp() override {
    Playback::SetUp();
    virtualmidi::Reset();
    keyboard::ResetKeyboardPlay();
    keyboard::ReleaseFigures();
    keyboard::CreateKeyboard();
    device = virtualmidi::AddOutputDevice("Virtual Out");
    midisys::Handle handle = 0;
    ASSERT_EQ(midisys::OutOpen(&handle, device, nullptr, 0, 0), midisys::kNoError);
    midiio::gOutputHandle = handle;
  }
  void TearDown() override {
    midiio::ResetTimerSlots();
    if (const midisys::Handle h = midiio::gOutputHandle.exchange(0)) midisys::OutClose(h);
    ui::RunPostedWork();
    keyboard::ResetKeyboardPlay();
    keyboard::ReleaseFigures();
    virtualmidi::Reset();
    Playback::TearDown();
  }

  std::vector<std::uint32_t> Sent() const {
    std::vector<std::uint32_t> words;
    for (const auto& m : virtualmidi::Sent(device)) words.push_back(m.word);
    return words;
  }
  static void Ticks(int count) {
    for (int i = 0; i < count; ++i) PlaybackTick();
  }
};

// Packs a short message as the output takes it, status in the lowest byte: Word(0x90, 60, 100) is
// 0x643C90.
constexpr std::uint32_t Word(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
  return status + d1 * 256u + d2 * 65536u;
}

TEST_F(PlaybackSending, TheOutputChannelKeepsItsProgramAndLightsItsKeys) {
  Track t;
  t.Event(0, {0xC0, 0x05})
      .Event(0, {0xC1, 0x05})
      .Event(0, {0x90, 60, 100})
      .Event(0, {0x91, 64, 100})
      .Event(0, {0xB0, 7, 100})
      .Event(0, {0xE0, 0, 0x40})
      .Event(0, {0xD0, 0x30})
      .Event(1, {0x80, 60, 0})
      .Event(0, {0x81, 64, 0})
      .End();
  LoadFile(480, t);
  gMsPerTick = 1.0f;
  gNotes.outputChannel = 0;
  const Image24 unlit = keyboard::KeyboardPicture();

  PlaybackTick();  // every event of tick 0, in list order
  EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Word(0xC1, 5, 0), Word(0x90, 60, 100), Word(0x91, 64, 100),
                                                Word(0xB0, 7, 100), Word(0xE0, 0, 0x40), Word(0xD0, 0x30, 0)}));
  const Image24 lit = keyboard::KeyboardPicture();
  EXPECT_NE(lit.pixels, unlit.pixels);

  virtualmidi::ClearSent();
  PlaybackTick();
  EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Word(0x80, 60, 0), Word(0x81, 64, 0)}));
  EXPECT_EQ(keyboard::KeyboardPicture().pixels, unlit.pixels);  // the Note Off put key 60 back; channel 1 lit none

  // Another output channel: channel 0's program change goes out, channel 1's does not.
  ResetShellState();
  gMsPerTick = 1.0f;
  gNotes.outputChannel = 1;
  virtualmidi::ClearSent();
  PlaybackTick();
  EXPECT_EQ(Sent().front(), Word(0xC0, 5, 0));
  EXPECT_EQ(Sent()[1], Word(0x90, 60, 100));
}

TEST_F(PlaybackSending, EventsFallDueAtTheTruncatedMillisecond) {
  Track t;
  t.Event(960, {0x90, 60, 100}).Event(0, {0x90, 64, 100}).End();  // 480 PPQN, 120 BPM
  LoadFile(480, t);
  gMsPerTick = MsPerTick(gFileTiming);
  Ticks(999);  // counters 0 to 998
  EXPECT_TRUE(Sent().empty());
  // Rounding instead of truncating would give 1000 and send the pair one call later.
  PlaybackTick();  // counter 999: 960 * 1.04166663 = 999.99996
  EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Word(0x90, 60, 100), Word(0x90, 64, 100)}));
}

TEST_F(PlaybackSending, TheEndRewindsAndTheNextStartPlaysFromTheFirstEvent) {
  Track t;
  t.Event(0, {0x91, 1, 1}).Event(2, {0x91, 2, 2}).End();
  LoadFile(480, t);
  gMsPerTick = 1.0f;
  gPlaybackTimerId = 3;
  Ticks(3);
  EXPECT_EQ(gPlaybackTicks.load(), 0);
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
  ui::RunPostedWork();
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  // Leaves only what the restart sends to be compared.
  virtualmidi::ClearSent();
  PlaybackTick();
  EXPECT_EQ(Sent(), std::vector<std::uint32_t>{Word(0x91, 1, 1)});
}

// A dropped file keeps its events in file order; the playback merges the tracks' runs and
// sends exactly what the sorted list would send, tick by tick (ties: the earlier track
// first), and again from the start after the end.
TEST_F(PlaybackSending, ADroppedFilePlaysItsTracksMergedByTime) {
  std::vector<Track> tracks(3);
  for (int i = 0; i < 40; ++i) {
    tracks[0].Event(i % 4 == 0 ? 0 : 2, {0x90, static_cast<std::uint8_t>(i), 1});
    tracks[1].Event(i % 3 == 0 ? 0 : 3, {0x91, static_cast<std::uint8_t>(i), 2});
    if (i % 5 == 0) tracks[2].Text(1, 0x05, "x");
    tracks[2].Event(1, {0xB2, 7, static_cast<std::uint8_t>(i)});
  }
  tracks.emplace_back().Text(0, 0x03, "no events");
  // Many more tracks, most of their events tied with other tracks'.
  for (int t = 0; t < 60; ++t) {
    Track& more = tracks.emplace_back();
    for (int i = 0; i < 1 + t % 7; ++i)
      more.Event(static_cast<std::uint32_t>((t * 5 + i * 3) % 11),
                 {0xA3, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)});
  }
  for (Track& t : tracks) t.End();
  const smfw::Bytes file = smfw::File(1, 96, tracks);
  EventList sorted;
  ReadMidiData(file, sorted, nullptr);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ornavek-merge-" + std::to_string(::getpid()) + ".mid")).string();
  ASSERT_TRUE(smfw::WriteFile(path, file));
  gFileTiming = ReadMidiFile(path, gFileEvents, true).timing;
  std::filesystem::remove(path);
  ASSERT_EQ(gFileEvents.RunCount(), 63u);
  ASSERT_EQ(gFileEvents.size(), sorted.size());
  gMsPerTick = 1.0f;
  gNotes.outputChannel = 15;

  std::vector<std::uint32_t> expected;
  for (const TimedMidiEvent& e : sorted) expected.push_back(Word(e.status, e.data1, e.data2));
  for (int round = 0; round < 2; ++round) {
    virtualmidi::ClearSent();
    std::int32_t tick = 0;
    do {
      const std::size_t before = Sent().size();
      PlaybackTick();
      // Each tick sends the sorted list's events due at its counter.
      for (std::size_t i = before; i < Sent().size(); ++i) EXPECT_EQ(sorted[i].time, tick) << "event " << i;
      ++tick;
    } while (gPlaybackTicks.load() != 0 && tick < 10000);
    EXPECT_EQ(Sent(), expected) << "round " << round;
  }
}

// The program clock, driven by the test: the timer's ticks come late by varying amounts.
std::atomic<std::int64_t> gClockNs{0};
std::int64_t ClockNs() { return gClockNs.load(); }
void NoSleep(std::int64_t) {}
constexpr midisys::TimerClock kTestClock{ClockNs, NoSleep};

TEST_F(PlaybackSending, EachEventCarriesTheMomentTheFilePutsItAtNotTheMomentOfItsTick) {
  // A note every 7.29 ms: 729 ticks of 10 us.
  Track t;
  for (int i = 0; i < 40; ++i) t.Event(i == 0 ? 0 : 729, {0x90, static_cast<std::uint8_t>(i), 100});
  t.End();
  LoadFile(480, t);
  gMsPerTick = 0.01f;
  midisys::SetTimerClock(&kTestClock);
  struct Restore {
    ~Restore() { midisys::SetTimerClock(nullptr); }
  } restore;
  constexpr std::int64_t kStart = 5'000'000'000;
  // Each tick up to 0.89 ms late, and a pause of half a second after the 150th.
  auto tickAt = [&](int tick) {
    const std::int64_t late = (tick * 37 % 90) * 10'000;
    return kStart + std::int64_t{tick} * 1'000'000 + late + (tick > 150 ? 500'000'000 : 0);
  };
  for (int tick = 0; tick <= 284; ++tick) {  // the last note falls due at 284.31 ms
    gClockNs = tickAt(tick);
    PlaybackTick();
  }
  const std::vector<virtualmidi::SentMessage> sent = virtualmidi::Sent(device);
  ASSERT_EQ(sent.size(), 40u);
  const auto first = static_cast<std::int64_t>(sent[0].dueUs);
  EXPECT_EQ(first, tickAt(0) / 1000);
  std::int64_t shift = 0;
  for (std::size_t i = 1; i < sent.size(); ++i) {
    const std::int64_t offGrid = static_cast<std::int64_t>(sent[i].dueUs) - first -
                                 static_cast<std::int64_t>(i) * 7290 - shift;
    if (i * 7.29 > 151 && shift == 0) {
      // The pause: the clock starts again from the first tick after it.
      shift = offGrid;
      EXPECT_NEAR(static_cast<double>(shift), 500'000 + (151 * 37 % 90) * 10, 1000) << i;
      continue;
    }
    EXPECT_LE(std::abs(offGrid), 1) << "note " << i;
  }
}

TEST_F(PlaybackSending, EventsAlreadyDueWhenPlaybackResumesGoOutAtOnce) {
  Track t;
  t.Event(0, {0x91, 1, 1}).Event(100, {0x91, 2, 2}).Event(100, {0x91, 3, 3}).Event(100, {0x91, 4, 4}).End();
  LoadFile(480, t);
  gMsPerTick = 1.0f;
  Ticks(51);  // paused at counter 51, the event of tick 100 next
  ASSERT_EQ(Sent().size(), 1u);
  // Resumed with a faster tempo: ticks 100 and 200 now lie in the past (25 and 50 ms).
  gMsPerTick = 0.25f;
  // One call sends all that is overdue, in list order. The event of tick 300 falls at 75 ms and is
  // not due at counter 51.
  PlaybackTick();
  EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Word(0x91, 1, 1), Word(0x91, 2, 2), Word(0x91, 3, 3)}));
  Ticks(24);  // counters 52 to 75
  EXPECT_EQ(Sent().size(), 4u);
  EXPECT_EQ(gPlaybackTicks.load(), 0);  // that was the last event
}

TEST_F(PlaybackSending, PlaysOnTheTimerAndStopsItself) {
  Track t;
  for (int i = 0; i < 5; ++i) t.Event(i ? 4 : 0, {0x92, static_cast<std::uint8_t>(60 + i), 90});
  t.End();
  LoadFile(480, t);
  gMsPerTick = 1.0f;
  gMain.playButtonText = "Pause";
  gPlaybackTimerId = midiio::StartTimer(0, 1, PlaybackTick);
  ASSERT_NE(gPlaybackTimerId.load(), 0u);
  for (int waited = 0; gPlaybackTimerId.load() != 0 && waited < 5000; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
  std::vector<std::uint32_t> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(Word(0x92, static_cast<std::uint8_t>(60 + i), 90));
  EXPECT_EQ(Sent(), expected);
  ui::RunPostedWork();
  EXPECT_EQ(gMain.playButtonText, "Play Events");
  EXPECT_EQ(gMain.panelColour, kPanelGreen);
}

}  // namespace
