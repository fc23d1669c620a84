// The periodic timer of the MIDI system layer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "midi_system/midi_backend.h"
#include "midi_system/midi_system.h"
#include "midi_system/virtual_midi.h"

namespace {

using namespace midisys;

struct Ticks {
  std::atomic<int> count{0};
  std::atomic<bool> onOtherThread{true};
  std::thread::id testThread = std::this_thread::get_id();
  std::atomic<std::uint32_t> seenId{0};
  int killAfter = 0;  // > 0: the routine kills its own timer at this tick
  std::atomic<Result> killResult{kError};
};

void Tick(std::uint32_t id, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
  auto* ticks = reinterpret_cast<Ticks*>(user);
  if (std::this_thread::get_id() == ticks->testThread) ticks->onOtherThread = false;
  ticks->seenId = id;
  int now = ++ticks->count;
  if (ticks->killAfter > 0 && now == ticks->killAfter) ticks->killResult = TimeKillEvent(id);
}

bool WaitFor(const std::atomic<int>& count, int atLeast) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count.load() < atLeast) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class MidiTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { virtualmidi::Reset(); }
  void TearDown() override { virtualmidi::Reset(); }
};

TEST_F(MidiTimerTest, CapsAndPeriodRequests) {
  TimeCaps caps;
  ASSERT_EQ(TimeGetDevCaps(&caps), kNoError);
  EXPECT_EQ(caps.periodMin, 1u);
  EXPECT_EQ(caps.periodMax, 1000000u);
  EXPECT_EQ(TimeGetDevCaps(nullptr), kInvalidParam);
  EXPECT_EQ(TimeBeginPeriod(1), kNoError);
  EXPECT_EQ(TimeBeginPeriod(0), kTimerNoCanDo);
  EXPECT_EQ(TimeBeginPeriod(1000001), kTimerNoCanDo);
}

TEST_F(MidiTimerTest, PeriodicTicksArriveOnAnotherThreadUntilKilled) {
  Ticks ticks;
  std::uint32_t id = TimeSetEvent(1, 0, Tick, reinterpret_cast<std::uintptr_t>(&ticks), kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(ticks.count, 20));
  EXPECT_EQ(TimeKillEvent(id), kNoError);
  // Once the kill has returned no routine runs any more.
  int atKill = ticks.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.count.load(), atKill);
  EXPECT_TRUE(ticks.onOtherThread.load());
  EXPECT_EQ(ticks.seenId.load(), id);
  EXPECT_EQ(TimeKillEvent(id), kInvalidParam);
}

TEST_F(MidiTimerTest, RoutineMayKillItsOwnTimer) {
  Ticks ticks;
  ticks.killAfter = 3;
  std::uint32_t id = TimeSetEvent(1, 0, Tick, reinterpret_cast<std::uintptr_t>(&ticks), kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(ticks.count, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.count.load(), 3);
  EXPECT_EQ(ticks.killResult.load(), kNoError);
  EXPECT_EQ(TimeKillEvent(id), kInvalidParam);
}

TEST_F(MidiTimerTest, OneShotFiresOnce) {
  Ticks ticks;
  std::uint32_t id = TimeSetEvent(2, 0, Tick, reinterpret_cast<std::uintptr_t>(&ticks), 0);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(ticks.count, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.count.load(), 1);
  EXPECT_EQ(TimeKillEvent(id), kInvalidParam);
}

TEST_F(MidiTimerTest, IdsAreNonzeroAndNotReused) {
  Ticks ticks;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 5; ++i) {
    std::uint32_t id = TimeSetEvent(1000, 0, Tick, reinterpret_cast<std::uintptr_t>(&ticks), kTimePeriodic);
    ASSERT_NE(id, 0u);
    for (std::uint32_t earlier : ids) EXPECT_NE(id, earlier);
    ids.push_back(id);
    EXPECT_EQ(TimeKillEvent(id), kNoError);  // a long period still stops at once
  }
  EXPECT_EQ(ticks.count.load(), 0);
}

TEST_F(MidiTimerTest, RefusesWhatItCannotServe) {
  Ticks ticks;
  auto user = reinterpret_cast<std::uintptr_t>(&ticks);
  EXPECT_EQ(TimeSetEvent(0, 0, Tick, user, kTimePeriodic), 0u);
  EXPECT_EQ(TimeSetEvent(1000001, 0, Tick, user, kTimePeriodic), 0u);
  EXPECT_EQ(TimeSetEvent(1, 0, nullptr, user, kTimePeriodic), 0u);
  EXPECT_EQ(TimeSetEvent(1, 0, Tick, user, 0x10), 0u);
  EXPECT_EQ(TimeKillEvent(0), kInvalidParam);
  EXPECT_EQ(TimeKillEvent(0xDEADBEEF), kInvalidParam);
}

// A clock that moves only when the timer sleeps: a sleep ends at its deadline, later by the
// lateness a case gives the wake-up for tick k (the sleep to k periods after the start).
struct FakeClock {
  std::mutex mutex;
  std::condition_variable doneCv;
  std::int64_t now = 0;
  std::int64_t period = 0;
  std::map<std::int64_t, std::int64_t> lateness;  // tick -> ns
  std::vector<std::int64_t> sleeps;               // the deadlines slept to
  std::vector<std::int64_t> calls;                // the clock at each tick
  std::size_t ticks = 0;                          // the routine kills its timer at this tick
  bool done = false;
};

FakeClock gFake;

std::int64_t FakeNow() {
  std::lock_guard<std::mutex> lock(gFake.mutex);
  return gFake.now;
}

void FakeSleepUntil(std::int64_t deadline) {
  std::lock_guard<std::mutex> lock(gFake.mutex);
  gFake.sleeps.push_back(deadline);
  gFake.now = std::max(gFake.now, deadline);
  if (deadline % gFake.period == 0) {
    auto late = gFake.lateness.find(deadline / gFake.period);
    if (late != gFake.lateness.end()) gFake.now += late->second;
  }
}

void FakeTick(std::uint32_t id, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(gFake.mutex);
    gFake.calls.push_back(gFake.now);
    last = gFake.calls.size() == gFake.ticks;
  }
  if (!last) return;
  TimeKillEvent(id);
  std::lock_guard<std::mutex> lock(gFake.mutex);
  gFake.done = true;
  gFake.doneCv.notify_all();
}

constexpr TimerClock kFakeClock{FakeNow, FakeSleepUntil};

std::int64_t Ns(double ms) { return std::llround(ms * 1e6); }

std::vector<std::int64_t> Ns(const std::vector<double>& ms) {
  std::vector<std::int64_t> ns;
  for (double m : ms) ns.push_back(Ns(m));
  return ns;
}

// Ticks are due on the grid start + k * period. A late wake-up is made up by calling the
// missed ticks back to back, up to the larger of 4 periods and 50 ms; later than that they
// are skipped. Either way the next deadline is on the grid again. Sleeps are at most 10 ms,
// so that a kill is noticed: the 20 ms cases sleep in two slices.
TEST_F(MidiTimerTest, LateWakeUpsAreMadeUpOrSkippedAndTheDeadlinesStayOnTheGrid) {
  struct Case {
    const char* what;
    std::uint32_t periodMs;
    std::map<std::int64_t, double> latenessMs;  // tick -> ms
    std::vector<double> callsMs;                // the clock at each tick
    std::vector<double> sleepsMs;               // the deadlines slept to
    std::uint64_t lateTicks;                    // ticks called more than 1 ms after they were due
  };
  const Case cases[] = {
      {"on time", 1, {}, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
      {"a fraction of a period late", 1, {{2, 0.3}}, {1, 2.3, 3, 4}, {1, 2, 3, 4}, 0},
      {"3 ms late: ticks 3 to 5 follow at once", 1, {{2, 3}}, {1, 5, 5, 5, 5, 6, 7}, {1, 2, 6, 7}, 2},
      {"4 periods late, past 50 ms: still made up",
       20,
       {{2, 80}},
       {20, 120, 120, 120, 120, 120, 140},
       {10, 20, 30, 40, 130, 140},
       4},
      {"a stall past 50 ms: skipped", 1, {{3, 120.4}}, {1, 2, 123.4, 124, 125}, {1, 2, 3, 124, 125}, 1},
      {"a stall past 4 periods: skipped", 20, {{2, 110.5}}, {20, 150.5, 160, 180}, {10, 20, 30, 40, 160, 170, 180}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(gFake.mutex);
      gFake.now = 0;
      gFake.period = Ns(c.periodMs);
      gFake.lateness.clear();
      for (const auto& [tick, ms] : c.latenessMs) gFake.lateness[tick] = Ns(ms);
      gFake.sleeps.clear();
      gFake.calls.clear();
      gFake.ticks = c.callsMs.size();
      gFake.done = false;
    }
    const std::uint64_t lateBefore = TimerLateTicks();
    SetTimerClock(&kFakeClock);
    std::uint32_t id = TimeSetEvent(c.periodMs, 0, FakeTick, 0, kTimePeriodic);
    SetTimerClock(nullptr);  // the timer keeps the clock it started with
    ASSERT_NE(id, 0u);
    std::unique_lock<std::mutex> lock(gFake.mutex);
    // Only a guard against a hang: the fake clock never waits.
    ASSERT_TRUE(gFake.doneCv.wait_for(lock, std::chrono::seconds(10), [] { return gFake.done; }));
    EXPECT_EQ(gFake.calls, Ns(c.callsMs));
    EXPECT_EQ(gFake.sleeps, Ns(c.sleepsMs));
    EXPECT_EQ(TimerLateTicks() - lateBefore, c.lateTicks);
  }
}

TEST_F(MidiTimerTest, TheRtMidiBackendServesTheSameTimer) {
  ASSERT_TRUE(SelectBackend("rtmidi"));
  Ticks ticks;
  std::uint32_t id = TimeSetEvent(1, 0, Tick, reinterpret_cast<std::uintptr_t>(&ticks), kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(ticks.count, 5));
  EXPECT_EQ(TimeKillEvent(id), kNoError);
  ASSERT_TRUE(SelectBackend("virtual"));
}

}  // namespace
