// The periodic timer of the MIDI system layer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
