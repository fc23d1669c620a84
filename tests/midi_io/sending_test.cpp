/*
 * Sends short messages, typed sysex text and captured dumps to the first virtual output, then
 * checks what the device received. SendSysexText parses its text, sends it as one long message and
 * returns 1, or shows a box and returns 0. SendCapturedDumps works through the shared dump list
 * and passes over failures without a box. Both write a "Finished" line to the monitor for each
 * message that went out, and the tests count these lines.
 */
#include <gtest/gtest.h>

#include "midi_io/sending.h"
#include "support/port_fixture.h"

using namespace midiio;

namespace {

using virtualmidi::Call;
using Bytes = std::vector<std::uint8_t>;

struct SendingTest : PortFixture {
  // The base SetUp comes first because the click needs its port lists. Clearing comes last, since
  // opening the port writes a monitor line that would upset the counts.
  void SetUp() override {
    PortFixture::SetUp();
    ClickOutput(0);
    monitor::Clear();
    virtualmidi::ClearSent();
  }
  // Adds each comparison as 0 or 1. The whole line must match, so a "Not Finished" line is not
  // counted.
  static std::size_t FinishedLines() {
    std::size_t n = 0;
    for (const auto& line : monitor::AllTexts()) n += line == "Sending MIDI Output Data Finished";
    return n;
  }
};

// Spaces are removed before pairing, so "G1 1G" is read as "G1" and "1G". The first stops at once
// and gives 0x00, the second stops after the 1 and gives 0x01. Bad digits therefore still produce
// a byte, while a lone last digit produces none.
TEST(SysexText, PairsOfHexDigitsBecomeBytes) {
  const struct {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"F0 7E 7F 09 01 F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"F07E7F0901F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"F0 7E7F 09 01F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"f0 7e 7f", {0xF0, 0x7E, 0x7F}},
      {"12345", {0x12, 0x34}},  // the lone last digit is ignored
      {"G1 1G", {0x00, 0x01}},  // reading a pair stops at its first non-digit
      {"F 0", {0xF0}},          // spaces go before pairing
      {"", {}},
      {"   ", {}},
      {"7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSysexText(c.text), c.bytes);
  }
}

TEST_F(SendingTest, ShortMessagesGoToTheOutputHeldNow) {
  SendShortMessage(0x643C90);
  ASSERT_EQ(virtualmidi::Sent(0).size(), 1u);
  EXPECT_EQ(virtualmidi::Sent(0)[0].word, 0x643C90u);
  gOutputHandle = ReleaseOutputPort(gOutputHandle);
  // Releasing resets the port, which itself sends messages to the device. They are cleared so that
  // the check below sees only the short message.
  virtualmidi::ClearSent();
  SendShortMessage(0x643C90);
  EXPECT_TRUE(virtualmidi::Sent(0).empty());
}

TEST_F(SendingTest, SysexTextIsSentAsOneLongMessageAndWaitsForIt) {
  // Keeps the message unfinished for a while, so the send has something to wait for even with an
  // intervening time of 0.
  virtualmidi::SetStillPlayingCount(3);
  EXPECT_EQ(SendSysexText(gOutputHandle, "F0 7E7F 09 01F7", 0), 1);
  auto sent = virtualmidi::Sent(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].isLong);
  EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(FinishedLines(), 1u);
  EXPECT_TRUE(seam.boxes.empty());
}

// The time between checks may come in as zero or negative. It must neither block the wait nor end
// it without the "Finished" line: three sends, three lines.
TEST_F(SendingTest, NoEndlessWaitForZeroOrNegativeInterveningTimes) {
  for (std::int32_t t : {0, -1, -1000000}) {
    SCOPED_TRACE(t);
    virtualmidi::SetStillPlayingCount(50);
    EXPECT_EQ(SendSysexText(gOutputHandle, "F0 01 F7", t), 1);
  }
  EXPECT_EQ(FinishedLines(), 3u);
}

// The text depends on the step as well as the code: 11 reads differently for a failed prepare and
// a failed send, while 5 reads the same for both.
TEST_F(SendingTest, FailuresShowTheTextOfTheirStepAndCode) {
  const struct {
    Call call;
    midisys::Result code;
    const char* text;
  } cases[] = {
      {Call::OutPrepareHeader, 11, "The specified address is invalid or the given stream buffer is greater than 64K."},
      {Call::OutPrepareHeader, 5, "The specified device handle is invalid."},
      {Call::OutPrepareHeader, 7, "The system is unable to allocate or lock memory."},
      {Call::OutLongMsg, 67, "The hardware is busy with other data."},
      {Call::OutLongMsg, 64, "The buffer pointed to by lpMidiOutHdr has not been prepared."},
      {Call::OutLongMsg, 5, "The specified device handle is invalid."},
      {Call::OutLongMsg, 11, "The specified pointer or structure is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Boxes pile up in the seam, so they are cleared to keep the count at one per row.
    seam.boxes.clear();
    virtualmidi::ClearSent();
    virtualmidi::FailCall(c.call, c.code);
    EXPECT_EQ(SendSysexText(gOutputHandle, "F0 01 F7", 1), 0);
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].title, "MIDI OUT ERROR");
    EXPECT_EQ(seam.boxes[0].text, c.text);
    EXPECT_TRUE(virtualmidi::Sent(0).empty());
  }
  EXPECT_EQ(FinishedLines(), 0u);
  // The port goes on working after a failed send.
  EXPECT_EQ(SendSysexText(gOutputHandle, "F0 01 F7", 1), 1);
}

TEST_F(SendingTest, UnlistedCodeShowsTheSystemDescription) {
  // Code 1 is not among the texts listed for this call, so the system's output wording is used.
  virtualmidi::FailCall(Call::OutLongMsg, 1);
  EXPECT_EQ(SendSysexText(gOutputHandle, "F0 F7", 1), 0);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].text, SystemText(1, false));
}

TEST_F(SendingTest, CapturedDumpsAreSentInOrderEachFollowedByItsDoneLine) {
  const Bytes dumps[] = {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0x02, 0xF7}, {0xF0, 0x03, 0xF7}};
  for (const Bytes& d : dumps) sysexdumps::Append(d.data(), d.size());
  SendCapturedDumps(gOutputHandle, 1);
  auto sent = virtualmidi::Sent(0);
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[i].bytes, dumps[i]);
  EXPECT_EQ(FinishedLines(), 3u);
}

// No "Finished" line either, since these are written per dump and not per call.
TEST_F(SendingTest, EmptyDumpListSendsNothing) {
  SendCapturedDumps(gOutputHandle, 1);
  EXPECT_TRUE(virtualmidi::Sent(0).empty());
  EXPECT_EQ(monitor::Count(), 0u);
}

// One failure must not hold back the rest. It is armed for a single call, so it hits the first
// dump and the other two still go out in order.
TEST_F(SendingTest, DumpThatCannotBeSentIsSkippedSilently) {
  const Bytes dumps[] = {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}, {0xF0, 0x03, 0xF7}};
  for (const Bytes& d : dumps) sysexdumps::Append(d.data(), d.size());
  virtualmidi::FailCall(Call::OutPrepareHeader, 7);
  SendCapturedDumps(gOutputHandle, 0);
  auto sent = virtualmidi::Sent(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, dumps[1]);
  EXPECT_EQ(sent[1].bytes, dumps[2]);

  virtualmidi::ClearSent();
  // Sending does not empty the dump list, so all three dumps are tried again. The first fails at
  // the send itself this time, which leaves two.
  virtualmidi::FailCall(Call::OutLongMsg, 67);
  SendCapturedDumps(gOutputHandle, 0);
  EXPECT_EQ(virtualmidi::Sent(0).size(), 2u);
  EXPECT_TRUE(seam.boxes.empty());
}

}  // namespace
