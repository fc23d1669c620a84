#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/monitor_list.h"

namespace {

using Strings = std::vector<std::string>;

// A coded line's text: "code " and the code in decimal.
std::size_t DrawCode(std::uint32_t code, char* out) {
  // The text is written without a terminating zero, so the returned length alone tells where it
  // ends. A 24-bit code needs at most 13 bytes, as in "code 16777215".
  std::string text = "code " + std::to_string(code);
  text.copy(out, text.size());
  return text.size();
}

// A block of the given texts, each with its index as value.
monitor::LineBlock Block(const Strings& texts) {
  monitor::LineBlock block;
  // The third argument marks the value as present, so the first line's 0 counts as a value too.
  for (std::size_t i = 0; i < texts.size(); ++i) block.Add(texts[i], static_cast<std::int32_t>(i), true);
  return block;
}

struct MonitorBlockTest : ::testing::Test {
  void SetUp() override { monitor::Clear(); }
  void TearDown() override {
    // The listener goes first: one test's listener refers to a local vector that no longer exists
    // when TearDown runs, so Clear must find no listener to call.
    monitor::SetListener({});
    monitor::Clear();
  }
};

TEST_F(MonitorBlockTest, LinesOfABlockReadLikeSingleLines) {
  const std::string longText(20000, 'x');  // a length of three bytes in front of it
  monitor::LineBlock block(&DrawCode);
  // Room for four lines, yet six follow: the reservation is a starting size, not a limit.
  block.Reserve(4, 16);
  block.Add("plain");
  block.Add("", 7, true);
  block.AddCoded(0x123456, 480, true);
  block.Add(longText, 0, true, true);
  // Dropping the top byte 0xFF leaves 0x123456, so this line draws as "code 1193046", the same
  // text as the third line.
  block.AddCoded(0xFF123456, 0, false);  // only 24 bits of code
  block.Add(std::string(200, 'y'));
  ASSERT_EQ(block.Count(), 6u);
  EXPECT_EQ(block.Text(2), "code " + std::to_string(0x123456));
  EXPECT_EQ(block.Value(2), 480);
  EXPECT_FALSE(block.HasValue(0));

  monitor::Append("before");
  // With "before" at index 0, a line's index in the list is its index in the block plus one.
  monitor::AppendBlock(std::move(block));
  ASSERT_EQ(monitor::Count(), 7u);
  EXPECT_EQ(monitor::AllTexts(), (Strings{"before", "plain", "", "code " + std::to_string(0x123456), longText,
                                          "code " + std::to_string(0x123456), std::string(200, 'y')}));
  EXPECT_FALSE(monitor::HasValue(1));
  EXPECT_TRUE(monitor::HasValue(2));
  EXPECT_EQ(monitor::Value(2), 7);
  EXPECT_EQ(monitor::Value(3), 480);
  EXPECT_TRUE(monitor::HasValue(3));
  EXPECT_FALSE(monitor::IsRecordPosition(3));
  EXPECT_TRUE(monitor::HasValue(4));
  EXPECT_TRUE(monitor::IsRecordPosition(4));  // position 0 differs from "no value"
  EXPECT_FALSE(monitor::HasValue(5));
  EXPECT_EQ(monitor::Text(7), "");  // past the end
  EXPECT_EQ(monitor::Value(7), 0);
}

// A length takes one byte up to 127, two up to 16,383, three from 16,384: the lines on
// either side of each step, each followed by a line that must not be read into it.
TEST_F(MonitorBlockTest, LinesAtTheLengthStepsReadBackWhole) {
  Strings texts;
  for (std::size_t length : {0, 1, 127, 128, 129, 16383, 16384, 16385}) {
    texts.push_back(std::string(length, static_cast<char>('a' + texts.size() % 26)));
    texts.push_back("after " + std::to_string(length));
  }
  monitor::LineBlock block = Block(texts);
  ASSERT_EQ(block.Count(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(block.Text(i), texts[i]) << i;
    EXPECT_EQ(block.Value(i), static_cast<std::int32_t>(i));
  }
  monitor::AppendBlock(std::move(block));
  EXPECT_EQ(monitor::AllTexts(), texts);
}

TEST_F(MonitorBlockTest, ABlockTakesItsPlaceAmongTheInboxLinesAndTheViewIsToldOnce) {
  std::vector<std::pair<std::size_t, std::size_t>> appended;
  monitor::Listener listener;
  listener.onAppended = [&](std::size_t first, std::size_t count) { appended.emplace_back(first, count); };
  monitor::SetListener(std::move(listener));

  monitor::Append("a");
  monitor::AppendBlock(Block({"b1", "b2"}));
  monitor::AppendAndSelect("c");
  monitor::AppendBlock(Block({"d1"}));
  monitor::AppendBlock(monitor::LineBlock());  // an empty block adds nothing
  monitor::Append("e");
  // This read takes in the inbox, so it has to come before the listener check. The six waiting
  // lines then arrive as one call with first 0 and count 6, however many appends brought them.
  EXPECT_EQ(monitor::AllTexts(), (Strings{"a", "b1", "b2", "c", "d1", "e"}));
  EXPECT_EQ(appended, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 6}}));
  // The selection is a line index: a, b1 and b2 stand before c, so the first block has to count as
  // two lines.
  EXPECT_EQ(monitor::Selected(), 3);
  monitor::AppendBlock(Block({"f1", "f2", "f3"}));
  monitor::SelectLast();
  // Six lines plus three make nine, so the last index is 8, and the second notice starts at 6.
  EXPECT_EQ(monitor::Selected(), 8);
  EXPECT_EQ(appended.back(), (std::pair<std::size_t, std::size_t>{6, 3}));
  EXPECT_EQ(monitor::Value(7), 1);
}

// Another thread appends lines while the main thread appends blocks: each thread's order
// holds, and a block's lines stay together.
TEST_F(MonitorBlockTest, BlocksFromTheMainThreadInterleaveWithLinesOfAnotherThread) {
  constexpr int kLines = 20000, kBlocks = 200;
  std::atomic<bool> go{false};
  std::thread writer([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kLines; ++i) monitor::Append("w" + std::to_string(i));
  });
  // The writer spins until this is set, so thread start-up does not let the blocks go in long
  // before its first line.
  go = true;
  for (int b = 0; b < kBlocks; ++b) {
    monitor::AppendBlock(Block({"b" + std::to_string(b) + "-0", "b" + std::to_string(b) + "-1"}));
    // Taking in the inbox at b = 0, 16, ... 192, 13 times in all, lets lines be merged while the
    // writer may still be appending, not just at the end.
    if (b % 16 == 0) monitor::ApplyInbox();
  }
  writer.join();
  const Strings lines = monitor::AllTexts();
  ASSERT_EQ(lines.size(), std::size_t{kLines + 2 * kBlocks});
  // Each source numbers its lines from 0. One counter for each is enough to show that nothing is
  // lost, doubled or out of order, whatever the mix of the two.
  int nextLine = 0, nextBlock = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i][0] == 'w') {
      ASSERT_EQ(lines[i], "w" + std::to_string(nextLine++));
    } else {
      ASSERT_EQ(lines[i], "b" + std::to_string(nextBlock) + "-0");
      // Stepping i here consumes the block's second line, so it must directly follow the first.
      // After the step i points at that second line, whose value is 1.
      ASSERT_EQ(lines[++i], "b" + std::to_string(nextBlock++) + "-1");
      EXPECT_EQ(monitor::Value(i), 1);
    }
  }
}

TEST_F(MonitorBlockTest, LinesAreRemovedFromInsideABlock) {
  monitor::Append("live 0");
  monitor::LineBlock block(&DrawCode);
  block.Add("keep 0", 10, true);
  block.Add("Sysex bulk received from 1");
  block.AddCoded(5, 50, true);
  block.Add("Sysex bulk received from 2");
  block.Add("keep 1", 11, true, true);
  monitor::AppendBlock(std::move(block));
  monitor::AppendValue("live 1", 99);
  // Index 6 is the last of the seven lines, "live 1". Removing two lines leaves five, so the
  // selection must come down to 4.
  monitor::Select(6);

  EXPECT_EQ(monitor::RemoveIf([](std::string_view text, std::int32_t, bool, bool) {
              return text.starts_with("Sysex bulk received from ");
            }),
            2u);
  EXPECT_EQ(monitor::AllTexts(), (Strings{"live 0", "keep 0", "code 5", "keep 1", "live 1"}));
  EXPECT_EQ(monitor::Value(2), 50);
  EXPECT_TRUE(monitor::IsRecordPosition(3));
  EXPECT_EQ(monitor::Value(3), 11);
  EXPECT_EQ(monitor::Value(4), 99);
  EXPECT_EQ(monitor::Selected(), 4);  // past the end now: the last line

  // The predicate sees every line's value and marks, coded lines drawn.
  EXPECT_EQ(monitor::RemoveIf([](std::string_view text, std::int32_t value, bool hasValue, bool) {
              return hasValue && value == 50 && text == "code 5";
            }),
            1u);
  monitor::RemoveAt(1);  // the block's first line
  EXPECT_EQ(monitor::AllTexts(), (Strings{"live 0", "keep 1", "live 1"}));
  monitor::RemoveAt(1);  // its last: the block is gone, the single lines join up
  monitor::Append("live 2");
  EXPECT_EQ(monitor::AllTexts(), (Strings{"live 0", "live 1", "live 2"}));
  EXPECT_EQ(monitor::Value(1), 99);
  monitor::RemoveAt(3);  // past the end: nothing
  EXPECT_EQ(monitor::Count(), 3u);
}

TEST_F(MonitorBlockTest, ClearDropsBlocksStillInTheInbox) {
  monitor::AppendBlock(Block({"applied"}));
  // Count takes the first block into the list, so the Clear below meets both an applied block and
  // lines still waiting.
  ASSERT_EQ(monitor::Count(), 1u);
  monitor::AppendBlock(Block({"pending 1", "pending 2"}));
  monitor::Append("pending 3");
  monitor::Clear();
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_EQ(monitor::Selected(), -1);
  monitor::AppendBlock(Block({"after"}));
  monitor::Append("after 2");
  EXPECT_EQ(monitor::AllTexts(), (Strings{"after", "after 2"}));
  EXPECT_EQ(monitor::Value(0), 0);
}

TEST_F(MonitorBlockTest, ABatchOfLinesKeepsItsValuesAndMarks) {
  monitor::AppendBatch({MonitorLine{"one"}, MonitorLine{"two", 2, true}, MonitorLine{"three", 3, true, true}});
  ASSERT_EQ(monitor::Count(), 3u);
  EXPECT_FALSE(monitor::HasValue(0));
  EXPECT_EQ(monitor::Value(1), 2);
  EXPECT_FALSE(monitor::IsRecordPosition(1));
  EXPECT_TRUE(monitor::IsRecordPosition(2));
}

// A coded line costs its index entry alone: a listing of millions stays small.
TEST_F(MonitorBlockTest, CodedLinesCostEightBytesEach) {
  constexpr std::size_t kLines = 200000;
  const std::size_t before = monitor::MemoryUsed();
  monitor::LineBlock block(&DrawCode);
  // Reserving the exact number of lines keeps spare room left by growth from pushing the total
  // over the limit below.
  block.Reserve(kLines, 0);
  for (std::size_t i = 0; i < kLines; ++i) block.AddCoded(static_cast<std::uint32_t>(i), 0, true);
  monitor::AppendBlock(std::move(block));
  ASSERT_EQ(monitor::Count(), kLines);
  // The limit is 1,608,192 bytes: eight for each of the 200,000 lines and 8192 for fixed costs.
  // Text stored for the lines would exceed it.
  EXPECT_LE(monitor::MemoryUsed() - before, kLines * 8 + 8192);
  EXPECT_EQ(monitor::Text(kLines - 1), "code " + std::to_string(kLines - 1));
  // Read backwards too, away from the last place read.
  EXPECT_EQ(monitor::Text(3), "code 3");
}

}  // namespace
