/*
 * Checks the monitor list's inbox from both sides: a line that selects itself keeps the selection
 * when others follow, and clearing on the main thread while another thread appends leaves readable
 * lines and a valid selection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/monitor_list.h"

namespace {

struct MonitorInboxTest : ::testing::Test {
  void SetUp() override { monitor::Clear(); }
  void TearDown() override { monitor::Clear(); }
};

TEST_F(MonitorInboxTest, AppendAndSelectSelectsItsOwnLine) {
  monitor::Append("a");
  monitor::AppendAndSelect("b");
  monitor::Append("c");
  EXPECT_EQ(monitor::Selected(), 1);
  EXPECT_EQ(monitor::AllTexts(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(monitor::HasValue(1));
  monitor::AppendValue("v", 0, true);
  monitor::SelectLast();
  EXPECT_EQ(monitor::Selected(), 3);
  EXPECT_TRUE(monitor::IsRecordPosition(3));
}

// Lines keep arriving while the main thread clears the list: every line left is whole.
TEST_F(MonitorInboxTest, ClearWhileAnotherThreadAppends) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) monitor::AppendAndSelect("Real Time Clock\tF8\t1234 ms.");
  });
  for (int i = 0; i < 200; ++i) {
    monitor::Clear();
    // Count is read once per round. Lines arriving later are not checked, and no other thread
    // clears, so k stays in range.
    for (std::size_t n = monitor::Count(), k = 0; k < n; ++k)
      ASSERT_EQ(monitor::Text(k), "Real Time Clock\tF8\t1234 ms.");
  }
  stop = true;
  writer.join();
  // An empty list passes too: its selection is -1, below a count of 0.
  EXPECT_LT(monitor::Selected(), static_cast<int>(monitor::Count()));
}

}  // namespace
