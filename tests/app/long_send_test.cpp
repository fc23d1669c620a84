// Long sends (Syx Send, record replays) keep the windows alive, show their progress, stop
// on request with what was sent, and keep their order and pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/voice_window.h"
#include "base/sysex_dumps.h"
#include "midi_io/sending.h"
#include "records/records.h"
#include "support/port_fixture.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

struct KeepAliveCall {
  std::uint64_t sent;
  std::uint64_t total;
  bool ended;
  std::size_t messagesOut;  // what the output had taken by then
};

struct LongSendTest : PortFixture {
  std::string dir;
  std::vector<KeepAliveCall> calls;
  // Runs at the first keep-alive of a send that has not ended (a click, Escape, ...).
  std::function<void()> atFirstKeepAlive;

  void SetUp() override {
    PortFixture::SetUp();
    std::string pattern = (fs::temp_directory_path() / "ovk-longsend-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    ui::Dialogs().keepAlive = [this](std::uint64_t sent, std::uint64_t total, bool ended) {
      calls.push_back({sent, total, ended, virtualmidi::Sent(0).size()});
      if (!ended && atFirstKeepAlive) std::exchange(atFirstKeepAlive, nullptr)();
    };
    ClickOutput(0);
    monitor::Clear();
    virtualmidi::ClearSent();
  }
  void TearDown() override {
    ui::Dialogs().keepAlive = nullptr;
    PortFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static std::size_t CountOf(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : monitor::AllTexts()) n += line == text;
    return n;
  }
  // The long messages that went out (a stop's reset adds short ones).
  static std::vector<virtualmidi::SentMessage> LongSent() {
    std::vector<virtualmidi::SentMessage> out;
    for (auto& m : virtualmidi::Sent(0))
      if (m.isLong) out.push_back(std::move(m));
    return out;
  }
  static std::uint64_t LongBytes() {
    std::uint64_t n = 0;
    for (const auto& m : LongSent()) n += m.bytes.size();
    return n;
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir + name, std::ios::binary) << bytes;
  }
};

constexpr std::size_t kSteps = 40;
constexpr std::uint64_t kDumpBytes = 5;  // F0 01 02 03 F7

void FillDumps() {
  const std::uint8_t dump[] = {0xF0, 0x01, 0x02, 0x03, 0xF7};
  for (std::size_t i = 0; i < kSteps; ++i) sysexdumps::Append(dump, sizeof dump);
}

void FillSysexRecord() {
  records::gRecord = {};
  for (std::size_t i = 0; i < kSteps; ++i) records::gRecord.lines.push_back("50;Step;F0 01 02 03 F7;");
  records::gRecord.current = static_cast<int>(kSteps) - 1;
}

// Each case starts a send of 40 sysex messages of 5 bytes, each taking a few polls, and
// stops it the way the window would: a second click of its button, or Escape.
TEST_F(LongSendTest, ALongSendKeepsTheWindowsAliveAndStopsWithWhatWasSent) {
  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"Syx Send, clicked again",
       [] {
         FillDumps();
         ClickSyxSend();
       },
       [] { ClickSyxSend(); }},
      {"Syx Send, Escape",
       [] {
         FillDumps();
         ClickSyxSend();
       },
       [] { StopLongSend(); }},
      {"record replay, play clicked again",
       [] {
         FillSysexRecord();
         ClickPlayRecord();
       },
       [] { ClickPlayRecord(); }},
      {"record replay on a channel, Send On Chn clicked again",
       [] {
         FillSysexRecord();
         ChooseRecordChannel(3);
       },
       [] { EXPECT_FALSE(ClickSendOnChn(true)); }},
      {"a dropped record, Escape",
       [this] {
         FillSysexRecord();
         std::ofstream(dir + "steps.ovk", std::ios::binary) << records::RecordFileText(records::gRecord);
         records::gRecord = {};
         OpenFileOfKind(smf::FileKind::RecordFile, dir + "steps.ovk", true);
       },
       [] { StopLongSend(); }},
  };
  gSettings.SetInterveningTime(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sysexdumps::Clear();
    monitor::Clear();
    virtualmidi::ClearSent();
    virtualmidi::SetStillPlayingCount(8);
    calls.clear();
    atFirstKeepAlive = c.stop;
    c.start();
    EXPECT_FALSE(midiio::longsend::Running());
    const std::size_t sentMessages = LongSent().size();
    EXPECT_LT(sentMessages, kSteps);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_FALSE(calls.front().ended);
    EXPECT_TRUE(calls.back().ended);
    EXPECT_EQ(calls.back().total, kSteps * kDumpBytes);
    const std::uint64_t sentBytes = LongBytes();
    EXPECT_EQ(calls.back().sent, sentBytes);
    EXPECT_EQ(CountOf("Sending MIDI Output Data Not Finished\t" + std::to_string(sentBytes) + " of " +
                      std::to_string(kSteps * kDumpBytes) + " bytes sent"),
              1u);
  }
}

// A single dump that a busy device does not take: the stop hands it back unsent.
TEST_F(LongSendTest, AStopCutsShortTheMessageInFlight) {
  std::vector<std::uint8_t> dump(1000, 0x11);
  dump.front() = 0xF0;
  dump.back() = 0xF7;
  sysexdumps::Append(dump.data(), dump.size());
  virtualmidi::HoldLongMessages(true);
  atFirstKeepAlive = [] { ClickSyxSend(); };
  ClickSyxSend();
  virtualmidi::HoldLongMessages(false);
  EXPECT_TRUE(LongSent().empty());
  EXPECT_GE(CountOf("Sending MIDI Output Data Not Finished\t0 of 1000 bytes sent"), 1u);
}

// A send that is not stopped reports nothing more than its messages.
TEST_F(LongSendTest, AFinishedSendSaysNothingMore) {
  FillDumps();
  virtualmidi::SetStillPlayingCount(8);
  ClickSyxSend();
  EXPECT_EQ(virtualmidi::Sent(0).size(), kSteps);
  for (const auto& line : monitor::AllTexts()) EXPECT_EQ(line, "Sending MIDI Output Data Finished");
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().ended);
  EXPECT_EQ(calls.back().sent, kSteps * kDumpBytes);
}

// After a sysex step of a replay the intervening time passes before the next step: the
// windows are kept alive meanwhile with only the sysex out.
TEST_F(LongSendTest, AReplayWaitsTheInterveningTimeAfterASysexStep) {
  Write("reset.syx", std::string("\xF0\x7E\x7F\x09\x01\xF7", 6));
  const struct {
    const char* what;
    Texts lines;
  } cases[] = {
      {"a sysex line, then a voice", {"50;Reset;F0 7E 7F 09 01 F7;", "1;0;5;Harp;"}},
      {"a .syx file, then a controller", {"300;" + dir + "reset.syx;", "10;0;7;100;Volume;"}},
  };
  constexpr std::int32_t kPauseMs = 60;
  gSettings.SetInterveningTime(kPauseMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    virtualmidi::ClearSent();
    records::OvkRecord record;
    record.lines = c.lines;
    const auto start = std::chrono::steady_clock::now();
    records::PlayRecord(record);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(kPauseMs));
    ASSERT_EQ(virtualmidi::Sent(0).size(), 2u);
    std::size_t withOnlyTheSysexOut = 0;
    for (const KeepAliveCall& call : calls) withOnlyTheSysexOut += !call.ended && call.messagesOut == 1;
    EXPECT_GE(withOnlyTheSysexOut, 2u);
  }
}

}  // namespace
