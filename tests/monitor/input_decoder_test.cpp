/*
 * Drives the input decoder through a virtual MIDI port and checks three results: the lines in the
 * monitor list, the short words passed on to the output, and the sysex dumps kept. A message sent
 * to input 0 is decoded inside the sending call, so a test can look at the lists as soon as
 * Receive or SendSysex returns. Button states and error boxes are different: the decoder only
 * posts them, and they appear once ui::RunPostedWork has run. Ports, options, channels and dump
 * times are program globals, so the fixture reopens the ports and empties the logs before a test
 * body starts.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/main_window.h"
#include "midi_io/sending.h"
#include "support/port_fixture.h"

namespace {

using virtualmidi::Call;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// Input "In A" and output "Out A" open, as after two clicks in the port lists.
struct DecoderTest : PortFixture {
  // The base set-up comes first because the clicks need its ports. Opening a port writes a monitor
  // line of its own, so the logs are emptied after the clicks; otherwise the counts and list
  // indexes in the tests would be off. One test also calls this again inside its loop to start
  // each case afresh.
  void SetUp() override {
    PortFixture::SetUp();
    ClickInput(0);
    ClickOutput(0);
    monitor::Clear();
    virtualmidi::ClearSent();
    virtualmidi::SetTimeStamp(0);
  }
  // The time stamp is set before the word is sent, since the message carries the stamp current at
  // that moment. Static so that ExpectLines, which is outside the fixture, can call it too.
  static void Receive(std::uint32_t word, std::uint32_t ms = 0) {
    virtualmidi::SetTimeStamp(ms);
    virtualmidi::SendShort(0, word);
  }
  // Returns the short messages that reached output 0, in sending order. Long messages are skipped,
  // so sysex never disturbs a comparison of words.
  static std::vector<std::uint32_t> SentWords() {
    std::vector<std::uint32_t> words;
    for (const auto& m : virtualmidi::Sent(0))
      if (!m.isLong) words.push_back(m.word);
    return words;
  }
};

// One short message and the line it must give. The status is the lowest byte of the word and the
// data bytes follow upwards: 0x643C90 is status 90, first data byte 3C (60), second data byte 64
// (100).
struct LineCase {
  std::uint32_t word;
  std::uint32_t ms;
  const char* line;  // "" = no line
};

// The channel column shows one number when the incoming and the sending channel agree, and
// "incoming/sending" when they differ. The output channel is 0 here, so status 92 gives "2/0" and
// status 90 just "0". Data bytes are printed in decimal.
const LineCase kChannelCases[] = {
    {0x403C80, 0, "Channel \t0\tNote Of   \t60\tVelocity\t64"},
    {0x643C90, 0, "Channel \t0\tNote On   \t60\tVelocity\t100"},
    {0x003C90, 0, "Channel \t0\tNote On   \t60\tVelocity\t0"},  // velocity 0 stays a Note On
    {0x403C92, 0, "Channel \t2/0\tNote On   \t60\tVelocity\t64"},
    {0x2A3CA0, 0, "Channel \t0\tPolypress \t60\t\t42"},
    {0x7F07BF, 0, "Channel \t15/0\tController\t7\tValue   \t127"},
    {0x0005C0, 0, "Channel \t0\tProgram   \t5\t\t0"},
    {0x3305C0, 0, "Channel \t0\tProgram   \t5\t\t51"},  // unused byte as the word holds it
    {0x0040D1, 0, "Channel \t1/0\tChnlpress \t64\t\t0"},
    {0x4000E0, 0, "Channel \t0\tPitchbend \t0\t\t64"},
    {0x000090, 0, "Channel \t0\tNote On   \t0\tVelocity\t0"},  // truncated: missing bytes are 0
};

// Unlike channel messages, status and data are printed in hexadecimal without leading zeros, so
// 0x0010F2 gives "10" and "0". The time is decimal and unsigned: 4294967295 is the largest 32-bit
// value and must not turn negative. Tuning has no time at all.
const LineCase kSystemCases[] = {
    {0x0023F1, 5, "System Common Quarter Frame\tF1\t23\t5 ms."},
    {0x0010F2, 77, "System Common Song Position Pointer\tF2\t10\t0\t77 ms."},
    {0x7F7FF2, 1, "System Common Song Position Pointer\tF2\t7F\t7F\t1 ms."},
    {0x0003F3, 9, "System Common Song Select\tF3\t3\t9 ms."},
    {0x0000F6, 9, "System Common Tuning\tF6"},
    {0x0000F8, 1234, "Real Time Clock\tF8\t1234 ms."},
    {0x0000F9, 0, "Real Time Tick\tF9\t0 ms."},
    {0x0000FA, 10, "Real Time Start\tFA\t10 ms."},
    {0x0000FB, 11, "Real Time Continue\tFB\t11 ms."},
    {0x0000FC, 12, "Real Time Stop\tFC\t12 ms."},
    {0x0000FE, 4294967295u, "Real Time Sensing\tFE\t4294967295 ms."},
    {0x0000FF, 13, "Real Time Reset\tFF\t13 ms."},
    {0x0000F0, 1, ""},
    {0x0000F4, 1, ""},
    {0x0000F5, 1, ""},
    {0x0000F7, 1, ""},
    {0x0000FD, 1, ""},
};

// Clears the list before every case, so the expected line is the only one and the selection must
// be index 0. The trace prints the word in hex to tell which table row failed.
void ExpectLines(const LineCase* begin, const LineCase* end) {
  for (const LineCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(testing::Message() << std::hex << c->word);
    monitor::Clear();
    virtualmidi::ClearSent();
    DecoderTest::Receive(c->word, c->ms);
    if (*c->line) {
      EXPECT_EQ(monitor::AllTexts(), Strings{c->line});
      EXPECT_EQ(monitor::Selected(), 0);
    } else {
      EXPECT_EQ(monitor::Count(), 0u);
    }
  }
}

TEST_F(DecoderTest, ChannelMessagesGiveTheirLines) { ExpectLines(std::begin(kChannelCases), std::end(kChannelCases)); }

TEST_F(DecoderTest, SystemMessagesGiveTheirLines) { ExpectLines(std::begin(kSystemCases), std::end(kSystemCases)); }

// The word goes out with its own channel even when the line shows another sending channel:
// 0x403C92 leaves as 0x403C92 although the output channel is 0. 0xFD is passed on as well, though
// it has no line.
TEST_F(DecoderTest, EveryMessageIsPassedOnUnchangedAfterItsLine) {
  std::vector<std::uint32_t> expected;
  for (const LineCase& c : kChannelCases) {
    Receive(c.word);
    expected.push_back(c.word);
  }
  // 0xF0 and 0xF7 belong to sysex; the layer refuses them as short messages.
  for (std::uint32_t word : {0x0023F1u, 0x0010F2u, 0x0000F6u, 0x0000F8u, 0x0000FDu, 0x0000FFu}) {
    Receive(word);
    expected.push_back(word);
  }
  EXPECT_EQ(SentWords(), expected);
}

// Releasing the output stops only the forwarding; the message is still decoded and listed, hence
// one line and no sent word.
TEST_F(DecoderTest, NothingIsPassedOnWithoutAnOutput) {
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  virtualmidi::ClearSent();
  monitor::Clear();
  Receive(0x643C90);
  EXPECT_TRUE(virtualmidi::Sent(0).empty());
  EXPECT_EQ(monitor::Count(), 1u);
}

// With the filter on, a system message adds no line, is not forwarded and does not move the
// selection, which stays on the note at index 0. The Note Off that follows shows that channel
// messages still get through both ways.
TEST_F(DecoderTest, FilterDropsSystemMessagesWithoutATrace) {
  midiio::gPortOptions.filter = true;
  Receive(0x643C90);
  ASSERT_EQ(monitor::Selected(), 0);
  virtualmidi::ClearSent();
  for (std::uint32_t word : {0xF8u, 0xFEu, 0xF6u, 0x10F2u, 0xFDu}) Receive(word, 1234);
  EXPECT_EQ(monitor::Count(), 1u);
  EXPECT_EQ(monitor::Selected(), 0);
  EXPECT_TRUE(virtualmidi::Sent(0).empty());
  Receive(0x003C80);
  EXPECT_EQ(LastLine(), "Channel \t0\tNote Of   \t60\tVelocity\t0");
  EXPECT_EQ(monitor::Selected(), 1);
  EXPECT_EQ(SentWords(), std::vector<std::uint32_t>{0x003C80});
}

TEST_F(DecoderTest, FilterUpPassesUnlistedSystemMessagesOnWithoutALine) {
  Receive(0xFD);
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_EQ(SentWords(), std::vector<std::uint32_t>{0xFD});
}

// With the link on, the sending channel becomes the incoming one, so status 95 shows a plain "5".
TEST_F(DecoderTest, CLinkFollowsTheIncomingChannel) {
  gChannelLink = true;
  Receive(0x004095);
  EXPECT_EQ(LastLine(), "Channel \t5\tNote On   \t64\tVelocity\t0");
  EXPECT_EQ(gNotes.sendingChannel, 5);
  Receive(0xF8, 3);  // a system message leaves the sending channel at the output channel
  EXPECT_EQ(gNotes.sendingChannel, 0);

  // With the link off, the sending channel is the output channel again: status 95 now shows "5/3",
  // while status 93 matches it and shows only "3".
  gNotes.outputChannel = 3;
  gChannelLink = false;
  Receive(0x004095);
  EXPECT_EQ(LastLine(), "Channel \t5/3\tNote On   \t64\tVelocity\t0");
  EXPECT_EQ(gNotes.sendingChannel, 3);
  Receive(0x004093);
  EXPECT_EQ(LastLine(), "Channel \t3\tNote On   \t64\tVelocity\t0");
}

// These notifications are decoded by their kind, not by the word they carry, so the note inside
// kMimMoreData gives no note line. The unlisted kind 0x3FF adds nothing and the count stays at 3.
TEST_F(DecoderTest, StatusNotificationsGiveTheirLines) {
  virtualmidi::SendNotification(0, midisys::kMimError, 0x123456, 0);
  virtualmidi::SendNotification(0, midisys::kMimLongError, 0, 0);
  virtualmidi::SendNotification(0, midisys::kMimMoreData, 0x643C90, 0);
  EXPECT_EQ(Lines(), (Strings{"MIDI ERROR", "Invalid or incomplete sysex message is received.",
                              "Processing of incoming MIDI messages is too slow."}));
  EXPECT_EQ(monitor::Selected(), 2);
  EXPECT_TRUE(virtualmidi::Sent(0).empty());  // the message of MIM_MOREDATA is dropped
  virtualmidi::SendNotification(0, 0x3FF, 0, 0);
  EXPECT_EQ(monitor::Count(), 3u);
}

// Opening an input also sets the time of the first dump back to 0, so elapsed times start anew
// with each port opened; the 55 is there to make that reset visible.
TEST_F(DecoderTest, OpenAndCloseLinesNameTheListItem) {
  midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
  EXPECT_EQ(LastLine(), "MIDI Input Closed\tIn A");
  gFirstDumpTime = 55;
  ClickInput(1);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn B");
  EXPECT_EQ(gFirstDumpTime, 0);
  EXPECT_EQ(gSelectionKind, 200);
}

// The instance value is the index of the port in the list. The -1 arrives as the largest unsigned
// value, so the lookup has to reject both an index past the end and a wrapped negative one, and
// still write the line.
TEST_F(DecoderTest, InstanceOutsideTheListGivesAnEmptyName) {
  OnInputNotify(1, midisys::kMimOpen, 7, 0, 0);
  OnInputNotify(1, midisys::kMimClose, static_cast<std::uintptr_t>(-1), 0, 0);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Opened\t", "MIDI Input Closed\t"}));
}

// The first four words have a lowest byte below 0x80, which is no status, so they give no line.
TEST_F(DecoderTest, StrayDataBytesAndClockFloodsAreHarmless) {
  for (std::uint32_t word : {0x00u, 0x40u, 0x7Fu, 0x7F7F7Fu, 0xFFFFFFFFu}) Receive(word);
  EXPECT_EQ(Lines(), (Strings{"Real Time Reset\tFF\t0 ms."}));  // 0xFFFFFFFF: status FF
  monitor::Clear();
  for (int i = 0; i < 100000; ++i) Receive(0xF8, static_cast<std::uint32_t>(i));
  EXPECT_EQ(monitor::Count(), 100000u);
  EXPECT_EQ(LastLine(), "Real Time Clock\tF8\t99999 ms.");
  midiio::gPortOptions.filter = true;
  monitor::Clear();
  for (int i = 0; i < 100000; ++i) Receive(0xF8);
  EXPECT_EQ(monitor::Count(), 0u);
}

// ---- sysex capture ----

TEST_F(DecoderTest, DumpsAnnounceTheirElapsedTimeAndOnlyTheFirstEnablesTheButtons) {
  // Elapsed time counts from the first dump, not from the previous one: 1250 - 1000 = 250 and 1300
  // - 1000 = 300.
  const std::uint32_t times[] = {1000, 1250, 1300};
  for (int i = 0; i < 3; ++i) {
    virtualmidi::SetTimeStamp(times[i]);
    virtualmidi::SendSysex(0, Bytes(10 + i, 0x42));
    if (i == 0) {
      EXPECT_FALSE(gMain.syxSaveEnabled);  // posted, not touched from the input thread
      ui::RunPostedWork();
      EXPECT_TRUE(gMain.syxSaveEnabled);
      EXPECT_TRUE(gMain.syxShowEnabled);
      EXPECT_TRUE(gMain.syxSendEnabled);
      // Switched off by hand so that any later dump enabling the buttons again would show. The
      // second and third dump must leave no posted work behind.
      gMain.syxSaveEnabled = gMain.syxShowEnabled = gMain.syxSendEnabled = false;
    }
  }
  EXPECT_EQ(ui::RunPostedWork(), 0);
  EXPECT_FALSE(gMain.syxSaveEnabled);
  EXPECT_EQ(Lines(),
            (Strings{"Sysex bulk received from 10 bytes after 0 ms.", "Sysex bulk received from 11 bytes after 250 ms.",
                     "Sysex bulk received from 12 bytes after 300 ms."}));
  EXPECT_EQ(monitor::Selected(), 2);
  EXPECT_EQ(gFirstDumpTime, 1000);
  EXPECT_EQ(sysexdumps::Count(), 3u);
}

// Saving and showing need only a dump, but sending also needs an open output, so that button stays
// disabled.
TEST_F(DecoderTest, SyxSendIsEnabledOnlyWithAnOutput) {
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  virtualmidi::SetTimeStamp(20);
  virtualmidi::SendSysex(0, {0xF0, 0x01, 0xF7});
  ui::RunPostedWork();
  EXPECT_TRUE(gMain.syxSaveEnabled);
  EXPECT_TRUE(gMain.syxShowEnabled);
  EXPECT_FALSE(gMain.syxSendEnabled);
}

// A buffer with 0 recorded bytes is not a dump: it must add no line, store nothing, enable no
// button and raise no error box. It is tried with a header made here and then with the port's own
// buffer on closing.
TEST_F(DecoderTest, EmptyBufferHandedBackAddsNothing) {
  midisys::MidiHeader header;
  Bytes buffer(16);
  header.data = buffer.data();
  header.bufferLength = 16;
  header.bytesRecorded = 0;
  EXPECT_EQ(CaptureInputBuffer(midiio::gInputHandle, &header), 0);
  OnInputNotify(midiio::gInputHandle, midisys::kMimLongData, 0, reinterpret_cast<std::uintptr_t>(&header), 5);
  EXPECT_EQ(sysexdumps::Count(), 0u);
  EXPECT_EQ(monitor::Count(), 0u);
  // Closing the port hands the queued buffer back with 0 bytes: only the close line.
  midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
  EXPECT_EQ(Lines(), Strings{"MIDI Input Closed\tIn A"});
  ui::RunPostedWork();
  EXPECT_FALSE(gMain.syxSaveEnabled);
  EXPECT_TRUE(seam.boxes.empty());
}

// The input buffer holds 1024 bytes, so 3000 bytes arrive as 1024 + 1024 + 952. Each piece is a
// dump of its own and is not joined to the others, so only the last ends in F7 and the last line
// reports 952 bytes. The mask keeps the filler below 0x80, so no stray status byte appears inside.
TEST_F(DecoderTest, DumpLongerThanTheBufferArrivesInBufferSizedPieces) {
  Bytes message(3000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i & 0x7F);
  message.front() = 0xF0;
  message.back() = 0xF7;
  virtualmidi::SendSysex(0, message);
  auto dumps = sysexdumps::Snapshot();
  ASSERT_EQ(dumps.size(), 3u);
  EXPECT_EQ(dumps[0]->size(), 1024u);
  EXPECT_EQ(dumps[1]->size(), 1024u);
  EXPECT_EQ(dumps[2]->size(), 952u);
  EXPECT_NE(dumps[1]->back(), 0xF7);
  EXPECT_EQ(dumps[2]->back(), 0xF7);
  EXPECT_EQ(LastLine(), "Sysex bulk received from 952 bytes after 0 ms.");
}

// 976 full buffers hold 999,424 bytes and the last piece the remaining 576, which makes 977. This
// works only if the buffer is handed back after every piece; bytes still held by the layer at the
// end would mean it was not.
TEST_F(DecoderTest, MillionByteDumpArrivesWholeAs977Dumps) {
  Bytes message(1'000'000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>((i * 7) & 0x7F);
  message.front() = 0xF0;
  message.back() = 0xF7;
  virtualmidi::SendSysex(0, message);
  auto dumps = sysexdumps::Snapshot();
  ASSERT_EQ(dumps.size(), 977u);
  Bytes joined;
  for (const auto& d : dumps) joined.insert(joined.end(), d->begin(), d->end());
  EXPECT_EQ(joined, message);
  EXPECT_EQ(monitor::Count(), 977u);
  EXPECT_EQ(virtualmidi::HeldInputBytes(0), 0u);
}

TEST_F(DecoderTest, SysexWithoutEndByteIsCapturedAsItCame) {
  virtualmidi::SendSysex(0, {0xF0, 0x43, 0x10});
  auto dumps = sysexdumps::Snapshot();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(*dumps[0], (Bytes{0xF0, 0x43, 0x10}));
  EXPECT_EQ(LastLine(), "Sysex bulk received from 3 bytes after 0 ms.");
}

// After a dump is copied, its buffer goes back to the device by unprepare, prepare and add.
// Whichever step fails, the dump is already stored, but the line and the enabling of the buttons
// are left out.
TEST_F(DecoderTest, FailingToHandTheBufferBackKeepsTheDumpAndShowsItsBox) {
  const struct {
    Call call;
    const char* title;
  } cases[] = {
      {Call::InUnprepareHeader, "MIDI INPUT UNPREPAREHEADER ERROR"},
      {Call::InPrepareHeader, "MIDI ADD INPUT BUFFER ERROR"},
      {Call::InAddBuffer, "MIDI ADD INPUT BUFFER ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ResetProgramState();
    SetUp();
    // Armed only after SetUp, because opening the port queues the buffer too and could use up the
    // failure.
    virtualmidi::FailCall(c.call, 7);
    virtualmidi::SendSysex(0, {0xF0, 0x01, 0xF7});
    EXPECT_EQ(sysexdumps::Count(), 1u);
    EXPECT_EQ(monitor::Count(), 0u);  // no "Sysex bulk received from " line
    EXPECT_TRUE(seam.boxes.empty());  // shown by the main thread, not the input thread
    ui::RunPostedWork();
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].title, c.title);
    EXPECT_EQ(seam.boxes[0].text, SystemText(7, true));
    EXPECT_FALSE(gMain.syxSaveEnabled);
    // The header stays out of the device: the next dump waits in the layer.
    virtualmidi::SendSysex(0, {0xF0, 0x02, 0xF7});
    EXPECT_EQ(sysexdumps::Count(), 1u);
    EXPECT_EQ(virtualmidi::HeldInputBytes(0), 3u);
    // Reopening the port brings the buffer back.
    ClickInput(0);
    virtualmidi::SendSysex(0, {0xF0, 0x03, 0xF7});
    // Reopening starts with an empty dump list: the first dump is gone and the one held in the
    // layer is not delivered, so only the third counts.
    EXPECT_EQ(sysexdumps::Count(), 1u);
    EXPECT_EQ(LastLine(), "Sysex bulk received from 3 bytes after 0 ms.");
  }
}

// A long error that carries a header must give that buffer back to the device, or no further sysex
// could be received. The second dump arriving, for a count of 2, proves it was requeued.
TEST_F(DecoderTest, LongErrorWithItsHeaderHandsTheBufferBack) {
  // Get the header out of the device, as a driver does when it returns a broken message.
  virtualmidi::FailCall(Call::InAddBuffer, 11);
  virtualmidi::SendSysex(0, {0xF0, 0x01, 0xF7});
  ui::RunPostedWork();
  seam.boxes.clear();
  monitor::Clear();
  virtualmidi::SendNotification(0, midisys::kMimLongError, reinterpret_cast<std::uintptr_t>(&midiio::gInputHeader), 0);
  EXPECT_EQ(Lines(), Strings{"Invalid or incomplete sysex message is received."});
  virtualmidi::SendSysex(0, {0xF0, 0x02, 0xF7});
  EXPECT_EQ(sysexdumps::Count(), 2u);
  EXPECT_EQ(LastLine(), "Sysex bulk received from 3 bytes after 0 ms.");
  ui::RunPostedWork();
  EXPECT_TRUE(seam.boxes.empty());
}

// The input runs on a thread of its own while the main thread reads the lists and runs
// the posted work, as in the program.
TEST_F(DecoderTest, InputThreadAndMainThreadShareTheListsSafely) {
  // The totals follow from the loop: i % 1000 is 0 for 20 values of i, and each 2000-byte sysex
  // splits into 1024 + 976, giving 40 dumps and 40 lines besides the 20000 notes.
  virtualmidi::UseRealTime();
  constexpr int kMessages = 20000;
  std::atomic<bool> done{false};
  std::thread input([&] {
    for (int i = 0; i < kMessages; ++i) {
      virtualmidi::SendShort(0, 0x643C90 | static_cast<std::uint32_t>(i % 16));
      if (i % 1000 == 0) virtualmidi::SendSysex(0, Bytes(2000, 0x11));
    }
    done = true;
  });
  std::size_t seen = 0;
  while (!done) {
    seen = monitor::Count();
    ui::RunPostedWork();
    for (const auto& dump : sysexdumps::Snapshot()) ASSERT_FALSE(dump->empty());
    // Changing the output channel meanwhile alters only the channel text of the lines, not how
    // many lines or words there are, so the totals stay fixed.
    gNotes.outputChannel = static_cast<int>(seen % 16);
  }
  input.join();
  // Run once more after the join, since the input thread may have posted work after the loop's
  // last pass.
  ui::RunPostedWork();
  EXPECT_EQ(monitor::Count(), static_cast<std::size_t>(kMessages + 40));
  EXPECT_EQ(sysexdumps::Count(), 40u);
  EXPECT_EQ(SentWords().size(), static_cast<std::size_t>(kMessages));
  EXPECT_TRUE(gMain.syxSaveEnabled);
}

}  // namespace
