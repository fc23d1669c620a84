// The audition: the internal pattern, the tick that plays a list on timer slot 0, starting it
// again, and filling the list from a MIDI file without touching the main window's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "midi_system/virtual_midi.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "support/port_fixture.h"
#include "support/smf_writer.h"
#include "voices/voice_sender.h"

using namespace voices;

namespace {

// The fixture's ClickOutput opens this index and SentWords reads the record of the same index, so
// the two have to agree or the cases would compare an output nobody plays on.
constexpr int kOut = 0;

// Packs a short message the way the virtual output records it: status in the lowest byte, then the
// two data bytes. Word(0x90, 60, 100) is 0x90 + 60 * 256 + 100 * 65536 = 0x643C90.
constexpr std::uint32_t Word(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
  return status + d1 * 256u + d2 * 65536u;
}

std::vector<std::uint32_t> SentWords() {
  std::vector<std::uint32_t> words;
  for (const auto& m : virtualmidi::Sent(kOut)) words.push_back(m.word);
  return words;
}

// Polls every 2 ms and counts its own sleeps, not the clock, so on a loaded machine the real wait
// can be longer than `timeoutMs`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

struct AuditionTest : PortFixture {
  void SetUp() override {
    PortFixture::SetUp();
    // The port is opened before the two clears, so that whatever the opening logs or sends stays
    // out of the lists the cases compare.
    ClickOutput(kOut);
    monitor::Clear();
    virtualmidi::ClearSent();
  }
};

TEST(InternalAudition, NineNotesThenThreeChordsWithTheirJitter) {
  std::vector<std::vector<std::int32_t>> times;
  // The seeds 0 and 1 come first because the comparison after the loop takes the times of the
  // first two runs.
  for (std::uint32_t seed : {0u, 1u, 77u, 123456789u}) {
    SCOPED_TRACE(seed);
    smf::EventList list;
    BuildInternalAudition(list, seed);
    // Nine scale notes and three chords of three notes, each with an on and an off: 9 * 2 + 3 * 3
    // * 2 = 36.
    ASSERT_EQ(list.size(), 36u);
    EXPECT_TRUE(
        std::is_sorted(list.begin(), list.end(),
                       [](const smf::TimedMidiEvent& a, const smf::TimedMidiEvent& b) { return a.time < b.time; }));
    for (const smf::TimedMidiEvent& e : list) {
      // A note ends with a Note On of velocity 0, not with status 0x80, so data2 alone tells an on
      // from an off in the checks below.
      EXPECT_EQ(e.status, 0x90);
      EXPECT_TRUE(e.data2 == 0 || (e.data2 >= 110 && e.data2 <= 115)) << int(e.data2);
    }
    // The scale: each note sounds for 75 ms, one every 90 ms, without jitter.
    for (int k = 0; k < 9; ++k) {
      // On and off alternate in the sorted list because a note ends before the next begins: note
      // 12 runs from 0 to 75 and note 24 starts at 90. The last one, note 108, runs from 720 to
      // 795 and ends up at indexes 16 and 17.
      const smf::TimedMidiEvent& on = list[static_cast<std::size_t>(2 * k)];
      const smf::TimedMidiEvent& off = list[static_cast<std::size_t>(2 * k + 1)];
      EXPECT_EQ(on.data1, 12 * (k + 1));
      EXPECT_EQ(on.time, 90 * k);
      EXPECT_NE(on.data2, 0);
      EXPECT_EQ(off.data1, on.data1);
      EXPECT_EQ(off.time, 90 * k + 75);
      EXPECT_EQ(off.data2, 0);
    }
    // The chords: every note on and off once, each within its 10 ms.
    struct ChordNote {
      std::uint8_t note;
      std::int32_t on, off;
    };
    // Earliest on and off time of each chord note; the jitter may add up to 10. Note 67 has a
    // lower bound of 3501 for its off, so it may end anywhere from 3501 to 3511.
    const ChordNote chords[] = {{36, 900, 1500},  {40, 900, 1500},  {43, 900, 1500},
                                {48, 1900, 2500}, {52, 1900, 2500}, {55, 1900, 2500},
                                {60, 2900, 3500}, {64, 2900, 3500}, {67, 2900, 3501}};
    for (const ChordNote& c : chords) {
      SCOPED_TRACE(int(c.note));
      // The search starts behind the 18 scale events, since notes 36, 48 and 60 also occur in the
      // scale and would be found there first.
      auto on = std::find_if(list.begin() + 18, list.end(),
                             [&](const smf::TimedMidiEvent& e) { return e.data1 == c.note && e.data2 != 0; });
      auto off = std::find_if(list.begin() + 18, list.end(),
                              [&](const smf::TimedMidiEvent& e) { return e.data1 == c.note && e.data2 == 0; });
      ASSERT_NE(on, list.end());
      ASSERT_NE(off, list.end());
      EXPECT_GE(on->time, c.on);
      EXPECT_LE(on->time, c.on + 10);
      EXPECT_GE(off->time, c.off);
      EXPECT_LE(off->time, c.off + 10);
    }
    std::vector<std::int32_t> t;
    for (const smf::TimedMidiEvent& e : list) t.push_back(e.time);
    times.push_back(t);
  }
  EXPECT_NE(times[0], times[1]) << "the seed gives the jitter";
}

TEST_F(AuditionTest, EachTickSendsWhatIsDueScaledAndFilteredByTheOutputChannel) {
  // Several events share a time on purpose: within one tick they have to go out in list order.
  const smf::EventList list = {
      {0, 0xC0, 5, 0},  {0, 0x90, 60, 100}, {2, 0x80, 60, 0}, {2, 0xC1, 7, 0},
      {2, 0xA0, 60, 9}, {3, 0xB0, 7, 100},  {3, 0xD0, 30, 0}, {3, 0xE0, 0, 64},
  };
  struct Case {
    int channel;
    std::vector<std::vector<std::uint32_t>> perTick;  // what each tick sends, from tick 0
  };
  // A program change on the output channel itself is held back, one on another channel goes out:
  // with channel 0 the 0xC0 is missing and 0xC1 is sent, with channel 1 it is the other way round.
  // The other messages, here on channel 0, are sent in both cases.
  const Case cases[] = {
      {0,
       {{Word(0x90, 60, 100)},
        {},
        {},
        {},
        {Word(0x80, 60, 0), Word(0xC1, 7, 0), Word(0xA0, 60, 9)},
        {},
        {Word(0xB0, 7, 100), Word(0xD0, 30, 0), Word(0xE0, 0, 64)}}},
      {1,
       {{Word(0xC0, 5, 0), Word(0x90, 60, 100)},
        {},
        {},
        {},
        {Word(0x80, 60, 0), Word(0xA0, 60, 9)},
        {},
        {Word(0xB0, 7, 100), Word(0xD0, 30, 0), Word(0xE0, 0, 64)}}},
  };
  // No timer: the test is the timer.
  virtualmidi::FailCall(virtualmidi::Call::TimeSetEvent, midisys::kNoMemory, -1);
  // Event times are multiplied by the scale to give ticks, so time 2 falls due in tick 4 and time
  // 3 in tick 6; the ticks between send nothing.
  gAuditionScale = 2.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    gNotes.outputChannel = c.channel;
    // Even with the timer refused, the start leaves the list in place, which is what lets the loop
    // call AuditionTick by hand.
    PlayAudition(list);
    EXPECT_EQ(gPlaybackTimerId.load(), 0u) << "no timer, nothing plays";
    for (std::size_t tick = 0; tick < c.perTick.size(); ++tick) {
      SCOPED_TRACE(tick);
      virtualmidi::ClearSent();
      AuditionTick();
      EXPECT_EQ(SentWords(), c.perTick[tick]);
    }
    // The tick that sends the last event also sets the counter back, so the next case starts at
    // tick 0 again.
    EXPECT_EQ(gAuditionTicks.load(), 0) << "the end rewinds";
  }
}

TEST_F(AuditionTest, AListPlaysToItsEndOnTheTimerAndStopsItself) {
  const smf::EventList list = {{0, 0x90, 60, 100}, {5, 0x90, 60, 0}, {5, 0x90, 64, 100}, {12, 0x90, 64, 0}};
  PlayAudition(list);
  ASSERT_NE(gPlaybackTimerId.load(), 0u);
  EXPECT_TRUE(AuditionRunning());
  ASSERT_TRUE(WaitFor([] { return gPlaybackTimerId.load() == 0; }));
  EXPECT_FALSE(AuditionRunning());
  // The off of note 60 and the on of note 64 are both due at time 5; the expected order is that of
  // the list.
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{Word(0x90, 60, 100), Word(0x90, 60, 0), Word(0x90, 64, 100),
                                                     Word(0x90, 64, 0)}));
  EXPECT_EQ(gAuditionTicks.load(), 0);

  // A list that is all due at once ends in its first tick, perhaps before the start has
  // stored the timer's id: no id may stay behind.
  const smf::EventList atOnce = {{0, 0x90, 1, 1}};
  // The outcome depends on which thread is first, so one round proves little; twenty give the
  // early tick a chance to overtake the start.
  for (int i = 0; i < 20; ++i) {
    PlayAudition(atOnce);
    ASSERT_TRUE(WaitFor([] { return gPlaybackTimerId.load() == 0; }, 1000)) << i;
  }
}

TEST_F(AuditionTest, NothingStartsWithoutAnOutputPortOrEvents) {
  const smf::EventList empty;
  PlayAudition(empty);
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
  // The first start failed for lack of events with the port open; now there is an event but no
  // port, so the two conditions are tested apart.
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  const smf::EventList one = {{0, 0x90, 60, 100}};
  PlayAudition(one);
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
  // The slot itself is asked as well, so a timer that runs without its id being stored would be
  // noticed.
  EXPECT_EQ(midiio::TimerSlotId(0), 0u);
}

TEST_F(AuditionTest, ASecondStartSilencesTheOutputAndPlaysFromTheBeginning) {
  // The event at 3000 keeps the audition running for the whole case, so it cannot end by itself
  // between the checks.
  const smf::EventList list = {{0, 0x90, 60, 100}, {3000, 0x90, 60, 0}};
  PlayAudition(list);
  const std::uint32_t first = gPlaybackTimerId.load();
  ASSERT_TRUE(WaitFor([] { return !SentWords().empty(); }));
  // Gives the first run time to move past its opening note. If the second start merely went on
  // from there, the wait further down would find nothing sent, since the next event is due only at
  // 3000.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  virtualmidi::ClearSent();
  // The reset is seen through its failure box.
  virtualmidi::FailCall(virtualmidi::Call::OutReset, midisys::kInvalidHandle);
  PlayAudition(list);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "MIDI RESET OUTPUT ERROR");
  EXPECT_NE(gPlaybackTimerId.load(), first);
  EXPECT_TRUE(AuditionRunning());
  ASSERT_TRUE(WaitFor([] { return !SentWords().empty(); }));
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{Word(0x90, 60, 100)}));
  EXPECT_LT(gAuditionTicks.load(), 2000);
  StopAudition();
  EXPECT_EQ(gPlaybackTimerId.load(), 0u);
  EXPECT_FALSE(AuditionRunning());
}

TEST_F(AuditionTest, TheFilePlaybackOnSlotZeroIsNotTheAudition) {
  const smf::EventList list = {{0, 0x90, 60, 100}, {3000, 0x90, 60, 0}};
  smf::gFileEvents = list;
  // The file playback and the audition share gPlaybackTimerId and slot 0, so a nonzero id is not
  // enough for AuditionRunning to answer true.
  gPlaybackTimerId = midiio::StartTimer(0, 1, smf::PlaybackTick);
  EXPECT_FALSE(AuditionRunning());
  StopAudition();
  EXPECT_NE(gPlaybackTimerId.load(), 0u) << "stopping the audition leaves the file playing";
  // Starting the audition while the file plays takes the slot over from it.
  PlayAudition(list);
  EXPECT_TRUE(AuditionRunning());
  StopAudition();
}

struct AuditionFileTest : AuditionTest {
  std::string path;
  void SetUp() override {
    AuditionTest::SetUp();
    // The process id in the name keeps test runs going on side by side from writing the same file.
    path = (std::filesystem::temp_directory_path() / ("ovk-audition-" + std::to_string(getpid()) + ".mid")).string();
  }
  void TearDown() override {
    std::filesystem::remove(path);
    AuditionTest::TearDown();
  }
};

TEST_F(AuditionFileTest, AFileFillsTheListAndLeavesTheMainWindowsFileAlone) {
  smfw::Track main;
  // Tempo, division and notes all differ from those of the audition file below, so an overwritten
  // global would show in the comparison.
  main.Tempo(0, 400000).Event(0, {0x91, 40, 50}).Event(10, {0x81, 40, 0}).End();
  smf::gFileTiming = smf::ReadMidiData(smfw::File(0, 96, {main}), smf::gFileEvents, nullptr).timing;
  const smf::EventList fileEvents = smf::gFileEvents;
  const smf::MidiFileTiming fileTiming = smf::gFileTiming;

  smfw::Track t;
  t.Event(0, {0xC0, 12}).Event(0, {0x90, 60, 100}).Event(480, {0x80, 60, 0}).End();
  ASSERT_TRUE(smfw::WriteFile(path, smfw::File(0, 480, {t})));
  EXPECT_TRUE(LoadAudition(path));
  ASSERT_EQ(gAuditionEvents.size(), 3u);
  // The file sets no tempo, so the MIDI default of 500000 microseconds per quarter note holds:
  // 500000 / 480 / 1000 = 1.0416667 ms per unit, here as the nearest float.
  EXPECT_EQ(gAuditionScale.load(), 1.04166663f);
  EXPECT_EQ(Lines(), (std::vector<std::string>{path}));
  EXPECT_EQ(monitor::Selected(), 0);
  // The sizes must match before std::equal runs, because its three-iterator form reads as many
  // elements from the copy as the global list has.
  ASSERT_EQ(smf::gFileEvents.size(), fileEvents.size());
  EXPECT_TRUE(std::equal(smf::gFileEvents.begin(), smf::gFileEvents.end(), fileEvents.begin(),
                         [](const smf::TimedMidiEvent& a, const smf::TimedMidiEvent& b) {
                           return a.time == b.time && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2;
                         }));
  EXPECT_EQ(smf::gFileTiming.division, fileTiming.division);
  EXPECT_EQ(smf::gFileTiming.tempo, fileTiming.tempo);

  // No events in it (or no file): the internal pattern at 1 ms per unit.
  for (const std::string& other : {std::string(), path + ".missing"}) {
    monitor::Clear();
    // A value other than 1 is set first, so that the 1.0 expected below can only come from the
    // failed load.
    gAuditionScale = 3.0f;
    EXPECT_FALSE(LoadAudition(other));
    EXPECT_EQ(gAuditionEvents.size(), 36u);
    EXPECT_EQ(gAuditionScale.load(), 1.0f);
    EXPECT_EQ(Lines(), (std::vector<std::string>{kInternalAuditionLine}));
  }
  ClearAudition();
  EXPECT_TRUE(gAuditionEvents.empty());
}

}  // namespace
