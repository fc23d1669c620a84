#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/program_state.h"
#include "midi_system/midi_system.h"
#include "midi_io/timer_service.h"
#include "midi_system/virtual_midi.h"

using namespace midiio;

namespace {

using virtualmidi::Call;

std::atomic<int> gTicksA{0};
std::atomic<int> gTicksB{0};
std::atomic<int> gSelfStops{0};
std::atomic<int> gSelfStopResult{-1};

void TickA() { ++gTicksA; }
void TickB() { ++gTicksB; }
void TickStopsItself() {
  ++gSelfStops;
  gSelfStopResult = StopTimer(0);
}

// Waits (bounded) until `ticks` reaches `count`; the timer runs on its own thread.
bool WaitForTicks(const std::atomic<int>& ticks, int count) {
  for (int i = 0; i < 5000 && ticks.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ticks.load() >= count;
}

struct TimerServiceTest : ::testing::Test {
  void SetUp() override {
    ResetProgramState();
    gTicksA = gTicksB = gSelfStops = 0;
    gSelfStopResult = -1;
  }
  void TearDown() override { ResetProgramState(); }
};

TEST_F(TimerServiceTest, SlotsOutsideZeroToFourteenAreRefused) {
  for (int slot : {15, 16, -1}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(StartTimer(slot, 1, TickA), 0u);
    EXPECT_EQ(StopTimer(slot), 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(gTicksA, 0);
}

TEST_F(TimerServiceTest, StoppingASlotThatNeverRanCallsNothing) {
  EXPECT_EQ(StopTimer(0), 0);
  EXPECT_EQ(StopTimer(14), 0);
  EXPECT_EQ(TimerSlotId(0), 0u);
}

TEST_F(TimerServiceTest, TickRoutineRunsOnAnotherThreadUntilStopped) {
  std::uint32_t id = StartTimer(0, 1, TickA);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(TimerSlotId(0), id);
  ASSERT_TRUE(WaitForTicks(gTicksA, 5));
  EXPECT_EQ(StopTimer(0), 0);
  int after = gTicksA;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gTicksA, after);
  EXPECT_EQ(TimerSlotId(0), id);  // the killed id stays in the slot
  EXPECT_EQ(StopTimer(0), 0);     // killing it again is harmless
}

TEST_F(TimerServiceTest, RestartingASlotEndsItsRunningTimer) {
  std::uint32_t first = StartTimer(0, 1, TickA);
  ASSERT_TRUE(WaitForTicks(gTicksA, 2));
  std::uint32_t second = StartTimer(0, 1, TickB);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  // The first timer is gone: the system no longer knows its id.
  EXPECT_NE(midisys::TimeKillEvent(first), midisys::kNoError);
  int a = gTicksA;
  ASSERT_TRUE(WaitForTicks(gTicksB, 5));
  EXPECT_EQ(gTicksA, a);
}

TEST_F(TimerServiceTest, RoutineMayStopItsOwnSlot) {
  ASSERT_NE(StartTimer(0, 1, TickStopsItself), 0u);
  ASSERT_TRUE(WaitForTicks(gSelfStops, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gSelfStops, 1);
  EXPECT_EQ(gSelfStopResult, 0);
  // The slot can be started again afterwards.
  ASSERT_NE(StartTimer(0, 1, TickA), 0u);
  EXPECT_TRUE(WaitForTicks(gTicksA, 2));
}

TEST_F(TimerServiceTest, FirstTickBeforeTheIdIsStoredStillNamesItsTimer) {
  // A routine that stops its own slot on the very first tick must find that tick's timer.
  virtualmidi::FailCall(Call::TimeSetEvent, 1);
  StartTimer(4, 1, TickA);
  ASSERT_EQ(TimerSlotId(4), 0u);
  TimerDispatch(77, 0, 4, 0, 0);
  EXPECT_EQ(TimerSlotId(4), 77u);
  EXPECT_EQ(gTicksA, 1);
}

TEST_F(TimerServiceTest, NoTimerCreatedGivesIdZero) {
  virtualmidi::FailCall(Call::TimeSetEvent, 1);
  EXPECT_EQ(StartTimer(0, 1, TickA), 0u);
  EXPECT_EQ(TimerSlotId(0), 0u);
}

TEST_F(TimerServiceTest, DispatchCallsOnlyASlotWithARoutine) {
  TimerDispatch(0, 0, 3, 0, 0);    // no routine
  TimerDispatch(0, 0, 999, 0, 0);  // no such slot
  EXPECT_EQ(gTicksA, 0);
  virtualmidi::FailCall(Call::TimeSetEvent, 1);
  StartTimer(3, 1, TickA);  // the routine is set even though no timer runs
  TimerDispatch(0, 0, 3, 0, 0);
  EXPECT_EQ(gTicksA, 1);
}

TEST_F(TimerServiceTest, ResolutionIsTheFinestPeriodOrZeroOnFailure) {
  EXPECT_EQ(SetTimerResolution(), 1u);
  virtualmidi::FailCall(Call::TimeGetDevCaps, 1);
  EXPECT_EQ(SetTimerResolution(), 0u);
  virtualmidi::FailCall(Call::TimeBeginPeriod, 97);
  EXPECT_EQ(SetTimerResolution(), 0u);
}

}  // namespace
