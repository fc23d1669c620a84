/*
 * Checks the monitor list through its public functions: values and marks kept with a line,
 * selection, appends from two threads, removal, and the memory that removed lines give back. Lines
 * are appended first and then read by index from 0, so after a removal the remaining lines are
 * expected to close up in their old order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/monitor_list.h"

namespace {

// The list is shared by the whole process, so it is emptied on both sides of a case to keep lines
// from leaking into the next.
struct MonitorListTest : ::testing::Test {
  void SetUp() override { monitor::Clear(); }
  void TearDown() override { monitor::Clear(); }
};

TEST_F(MonitorListTest, KeepsValuesAndTheRecordPositionMark) {
  monitor::Append("plain");
  monitor::AppendValue("tick", 480);
  monitor::AppendValue("record", 0, true);
  ASSERT_EQ(monitor::Count(), 3u);
  EXPECT_FALSE(monitor::HasValue(0));
  EXPECT_EQ(monitor::Value(1), 480);
  EXPECT_FALSE(monitor::IsRecordPosition(1));
  EXPECT_TRUE(monitor::HasValue(2));
  EXPECT_TRUE(monitor::IsRecordPosition(2));  // position 0 differs from "no value"
  EXPECT_EQ(monitor::Text(2), "record");
}

TEST_F(MonitorListTest, SelectLastFollowsTheLinesBeforeIt) {
  monitor::Append("a");
  monitor::SelectLast();
  monitor::Append("b");
  // "b" came after the SelectLast call, so the selection stays on "a" until the next call.
  EXPECT_EQ(monitor::Selected(), 0);
  monitor::SelectLast();
  EXPECT_EQ(monitor::Selected(), 1);
}

TEST_F(MonitorListTest, LinesFromTwoThreadsKeepEachThreadsOrder) {
  constexpr int kEach = 20000;
  auto writer = [](char tag) {
    for (int i = 0; i < kEach; ++i) monitor::Append(std::string(1, tag) + std::to_string(i));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  ASSERT_EQ(monitor::Count(), 2u * kEach);
  int nextA = 0, nextB = 0;
  for (std::size_t i = 0; i < monitor::Count(); ++i) {
    std::string t(monitor::Text(i));
    // The threads may interleave in any way, so each tag has its own counter, and only the numbers
    // under one tag must rise without gaps.
    int& next = t[0] == 'a' ? nextA : nextB;
    ASSERT_EQ(t.substr(1), std::to_string(next));
    ++next;
  }
}

TEST_F(MonitorListTest, RemoveIfDropsMatchingLinesAndKeepsTheRest) {
  for (const char* t : {"keep 1", "drop", "keep 2", "drop"}) monitor::Append(t);
  EXPECT_EQ(monitor::RemoveIf([](std::string_view text, auto, auto, auto) { return text == "drop"; }), 2u);
  EXPECT_EQ(monitor::AllTexts(), (std::vector<std::string>{"keep 1", "keep 2"}));
}

TEST_F(MonitorListTest, LongAndEmptyTextsSurvive) {
  std::string big(3 << 20, 'x');
  monitor::Append("before");
  monitor::Append(big);
  monitor::Append("");
  monitor::Append("after");
  ASSERT_EQ(monitor::Count(), 4u);
  EXPECT_EQ(monitor::Text(1), big);
  EXPECT_EQ(monitor::Text(2), "");
  EXPECT_EQ(monitor::Text(3), "after");
  EXPECT_EQ(monitor::Text(0), "before");
}

// A monitor left running takes its printed lines out: their texts must go with them, big
// ones too, while the lines still in the list keep theirs.
TEST_F(MonitorListTest, TextsOfRemovedLinesAreReleased) {
  const std::string line(100, 'm');
  const std::string big(2 << 20, 'b');
  std::size_t most = 0;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 1000; ++i) monitor::Append(line + std::to_string(round));
    if (round % 10 == 0) monitor::Append(big);
    // Keeps the unsigned total - keep below from wrapping around.
    ASSERT_GT(monitor::Count(), 3u);
    const std::size_t keep = 3;
    std::size_t seen = 0;
    const std::size_t total = monitor::Count();
    // Counts its own calls to drop all but the last three lines, which relies on one call per
    // line, in list order. On every tenth round the big text was appended last, so it is among the
    // three kept.
    monitor::RemoveIf([&](auto, auto, auto, auto) { return seen++ < total - keep; });
    if (round % 10 == 5) monitor::RemoveAt(0);
    most = std::max(most, monitor::MemoryUsed());
    for (std::size_t k = 0; k < monitor::Count(); ++k)
      ASSERT_EQ(monitor::Text(k), round % 10 == 0 && k == monitor::Count() - 1 ? big : line + std::to_string(round));
  }
  // 20 MB of short texts and 40 MB of big ones went through.
  EXPECT_LT(most, 6u << 20);
}

}  // namespace
