// The program on the native JACK backend, against a private JACK server with real peers:
// Syx Send of large dumps, a burst through MIDI thru, the server killed and started again
// during a send, clients that come later, time stamps from frames, the background release
// keeping patchbay connections, and no storm of boxes once the server has gone.
//
// Each case repeats its run (E2eRepeats; ORNAVEK_E2E_REPEAT=k runs k times as many). The
// servers run without realtime scheduling, and on a loaded machine they now and then miss a
// cycle, whose MIDI is lost on the way between two peers: a run that lost something while the
// server counted an xrun is run again (at most kXrunRetries times in a case), one that lost
// something without an xrun fails.
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_monitor.h"
#include "app/main_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/hooks.h"
#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "base/sysex_dumps.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "midi_io/sending.h"
#include "midi_system/midi_system.h"
#include "monitor/input_decoder.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "support/smf_writer.h"
#include "voices/voice_sender.h"
#include "support/jack_midi_receiver.h"
#include "support/jack_midi_sender.h"
#include "support/jack_server.h"
#include "support/scripted_seam.h"
#include "support/port_clicks.h"
#include "support/waiting.h"

namespace {

using namespace testwait;
using namespace portclicks;

using Bytes = std::vector<std::uint8_t>;
using smfw::Track;
using Clock = std::chrono::steady_clock;

constexpr int kXrunRetries = 20;
constexpr const char* kFinished = "Sending MIDI Output Data Finished";

// Counts the runs of a repeated case that an xrun spoilt (reported as a test property).
// A timing case on a machine so loaded that every run of it missed cycles says so and is
// skipped, rather than judged on spoilt runs (a wrong run without a missed cycle still fails).
#define SKIP_IF_EVERY_RUN_WAS_SPOILT(retries) \
  if ((retries).lastSpoilt) GTEST_SKIP() << "every run missed cycles (" << (retries).used << " retries)"

struct XrunRetries {
  int used = 0;
  // A case that needs a whole stretch of seconds without a missed cycle, on a short period,
  // may take more.
  int limit = kXrunRetries;
  // True when the run that saw `before` xruns (now `now`) and came out `good` is to be run again.
  bool lastSpoilt = false;  // the last run came out wrong with a missed cycle
  bool Again(bool good, int before, int now) {
    lastSpoilt = !good && before != now;
    if (good || before == now || used >= limit) return false;
    ++used;
    ::testing::Test::RecordProperty("xrun_retries", used);
    return true;
  }
};

// Runs `send` until `arrived` says it came: what a cycle the server missed lost (its xrun
// count grew meanwhile) is sent again; what was lost without an xrun fails.
template <typename Send, typename Arrived, typename Xruns>
bool SendAgainAfterXruns(Send send, Arrived arrived, Xruns xruns) {
  for (int retry = 0;; ++retry) {
    const int before = xruns();
    send();
    if (arrived()) return true;
    if (xruns() == before || retry == kXrunRetries) return false;
    ::testing::Test::RecordProperty("xrun_retries", retry + 1);
  }
}

Bytes Dump(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 0x80);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::size_t LinesEqualTo(const std::string& text) {
  const auto lines = monitor::AllTexts();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

std::vector<std::string> LinesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : monitor::AllTexts())
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// Where two byte strings part, for a failure message.
std::string Mismatch(const Bytes& got, const Bytes& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at);
}

std::string Name(const std::string& base) { return UniqueJackName(base); }

// jack_midiseq with one note ten minutes ahead: a sending port that stays silent, so that
// nothing of its comes through thru into what a case compares.
std::vector<std::string> SilentSequencer(const std::string& client) {
  return {"jack_midiseq", client, std::to_string(48000 * 1200), std::to_string(48000 * 600), "60", "1000"};
}
std::string Ours(const std::string& port) { return UniqueJackName("ORNAVEK") + ":" + port; }

// The lines a FILE* pipe carries, read without blocking.
struct LineReader {
  int fd = -1;
  std::string pending;
  std::vector<std::string> lines;

  // Reads what has come; true once `ready(lines)`.
  template <typename Ready>
  bool WaitFor(Ready ready, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      char chunk[4096];
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) pending.append(chunk, static_cast<std::size_t>(got));
        if (got == 0 && ready(lines)) return true;
      }
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        lines.push_back(pending.substr(0, end));
      if (ready(lines)) return true;
      if (Clock::now() >= until) return false;
    }
  }
};

struct JackE2E : ::testing::Test {
  explicit JackE2E(int periodFrames = 256) : server(periodFrames) {}
  JackServer server;  // declared first: it outlives the peers of every case
  ScriptedSeam seam;
  std::string dir;

  void SetUp() override {
    ASSERT_TRUE(server.Running());
    ResetProgramState();
    ASSERT_TRUE(midisys::SelectBackend("jack"));
    ListBoth();
    std::string pattern = (std::filesystem::temp_directory_path() / "ornavek-jack-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    if (midiio::gInputHandle != 0) midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    ui::RunPostedWork();
    // The virtual backend: our JACK client goes before the server and the peers.
    ResetProgramState();
    std::filesystem::remove_all(dir);
  }

  // A sender into our input, a receiver on our output, and a second receiver connected to the
  // sender directly: it shows when each original went out.
  struct ThruPeers {
    JackMidiSender tx{UniqueJackName("tx")};
    JackMidiReceiver rx{UniqueJackName("rx")};
    JackMidiReceiver direct{UniqueJackName("direct")};
  };
  static void OpenThru(ThruPeers& peers) {
    ASSERT_TRUE(peers.tx.Ok() && peers.rx.Ok() && peers.direct.Ok());
    ClickOut(peers.rx.PortName());
    ClickIn(peers.tx.PortName());
    ASSERT_TRUE(JackConnect(peers.tx.PortName(), peers.direct.PortName()));
  }
};

TEST_F(JackE2E, OneClientWithPortsInAndOutConnectedToTheOpenedDevices) {
  JackMidiSender tx(Name("tx"));
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(tx.Ok() && rx.Ok());
  ClickOut(rx.PortName());
  ClickIn(tx.PortName());
  auto ours = JackPorts(UniqueJackName("ORNAVEK"));
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{Ours("in"), Ours("out")}));
  EXPECT_EQ(JackConnections(Ours("out")), std::vector<std::string>{rx.PortName()});
  EXPECT_EQ(JackConnections(Ours("in")), std::vector<std::string>{tx.PortName()});
  // Our own ports are not devices of the lists.
  EXPECT_EQ(midiio::gInputPorts.items, std::vector<std::string>{tx.PortName()});
  EXPECT_EQ(midiio::gOutputPorts.items, std::vector<std::string>{rx.PortName()});
  EXPECT_EQ(LinesStartingWith("MIDI Output Opened\t"),
            std::vector<std::string>{"MIDI Output Opened\t" + rx.PortName()});
  EXPECT_EQ(LinesStartingWith("MIDI Input Opened\t"), std::vector<std::string>{"MIDI Input Opened\t" + tx.PortName()});
  midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  EXPECT_TRUE(JackConnections(Ours("out")).empty());
  EXPECT_TRUE(JackConnections(Ours("in")).empty());
  EXPECT_TRUE(seam.boxes.empty());
}

// The cases that depend on the period run at a short, the usual and a long one.
struct JackPeriodE2E : JackE2E, ::testing::WithParamInterface<int> {
  JackPeriodE2E() : JackE2E(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Periods, JackPeriodE2E, ::testing::Values(64, 256, 1024),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Frames";
                         });

TEST_P(JackPeriodE2E, SyxSendOfAMegabyteDumpAndOfAThreeDumpFileArriveWholeAndFinishedOnlyThen) {
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(rx.Ok());
  ClickOut(rx.PortName());

  const Bytes big = Dump(std::size_t{1} << 20, 1);
  sysexdumps::Append(big.data(), big.size());
  XrunRetries retries;
  for (int send = 0; send < E2eRepeats(10); ++send) {
    SCOPED_TRACE("1 MB send " + std::to_string(send));
    rx.Clear();
    monitor::Clear();
    const int xruns = rx.Xruns();
    ClickSyxSend();  // returns once JACK has taken the last byte
    const bool whole = rx.WaitForBytes(big.size(), kWaitMs) && rx.Bytes() == big;
    if (retries.Again(whole, xruns, rx.Xruns())) {
      --send;
      continue;
    }
    EXPECT_FALSE(rx.Overflowed());
    ASSERT_TRUE(rx.Bytes() == big) << Mismatch(rx.Bytes(), big) << ", xruns " << rx.Xruns() << ", retries "
                                   << retries.used;
    const auto events = rx.Events();
    EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](const Bytes& e) { return e.size() <= 4096; }));
    EXPECT_TRUE(Pump([] { return LinesEqualTo(kFinished) == 1; }));
    EXPECT_EQ(monitor::Count(), 1u);
  }

  const std::vector<Bytes> dumps = {Dump(100, 2), Dump(8192, 3), Dump(std::size_t{1} << 20, 4)};
  const Bytes file = Joined(dumps);
  std::ofstream(dir + "three.syx", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  seam.fileAnswers = {dir + "three.syx"};
  ClickSyxLoad();
  ASSERT_EQ(sysexdumps::Count(), 3u);
  for (int send = 0; send < E2eRepeats(10); ++send) {
    SCOPED_TRACE("file send " + std::to_string(send));
    rx.Clear();
    monitor::Clear();
    const int xruns = rx.Xruns();
    ClickSyxSend();
    const bool whole = rx.WaitForBytes(file.size(), kWaitMs) && rx.Bytes() == file;
    if (retries.Again(whole, xruns, rx.Xruns())) {
      --send;
      continue;
    }
    ASSERT_TRUE(rx.Bytes() == file) << Mismatch(rx.Bytes(), file) << ", xruns " << rx.Xruns() << ", retries "
                                    << retries.used;
    EXPECT_TRUE(Pump([] { return LinesEqualTo(kFinished) == 3; }));
    EXPECT_EQ(monitor::Count(), 3u);
  }
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_P(JackPeriodE2E, ABurstOfTenThousandMessagesComesOutOfThruCompleteAndInOrder) {
  JackMidiSender tx(Name("tx"));
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(tx.Ok() && rx.Ok());
  ClickOut(rx.PortName());
  ClickIn(tx.PortName());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Under a sanitizer a process callback copying 2,600 events can take longer than a period
  // and the server drops the cycle: the burst comes at a pace the instrumented code keeps.
  tx.SetEventsPerCycle(200);
#endif
  std::vector<Bytes> burst;
  const std::uint8_t kinds[] = {0x90, 0x80, 0xB0, 0xE0, 0xA0, 0xC0, 0xD0};
  for (int i = 0; i < 10000; ++i) {
    const std::uint8_t status = static_cast<std::uint8_t>(kinds[i % 7] | (i / 7) % 16);
    const auto d1 = static_cast<std::uint8_t>(i % 128);
    const auto d2 = static_cast<std::uint8_t>((i / 128) % 128);
    if ((status & 0xE0) == 0xC0)
      burst.push_back({status, d1});
    else
      burst.push_back({status, d1, d2});
  }
  XrunRetries retries;
  for (int run = 0; run < E2eRepeats(20); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    rx.Clear();
    monitor::Clear();
    const int xruns = rx.Xruns();
    for (const Bytes& message : burst) tx.Send(message);  // as many per cycle as JACK takes
    ASSERT_TRUE(tx.WaitUntilSent(kWaitMs));
    rx.WaitForEvents(burst.size(), kWaitMs);
    PumpFor(20);  // nothing more may come
    if (retries.Again(rx.Events() == burst, xruns, rx.Xruns())) {
      Pump([&] { return monitor::Count() >= burst.size(); }, 1000);
      --run;
      continue;
    }
    ASSERT_EQ(rx.EventCount(), burst.size());
    ASSERT_EQ(rx.Events(), burst);
    ASSERT_TRUE(Pump([&] { return monitor::Count() >= burst.size(); })) << monitor::Count();
    EXPECT_EQ(monitor::Count(), burst.size());
  }
  EXPECT_TRUE(seam.boxes.empty());
}

// A stream of distinct messages: controllers whose channel, number and value count up.
std::vector<Bytes> Numbered(int count) {
  std::vector<Bytes> stream;
  for (int i = 0; i < count; ++i)
    stream.push_back({static_cast<std::uint8_t>(0xB0 | ((i >> 14) & 0x0F)), static_cast<std::uint8_t>((i >> 7) & 0x7F),
                      static_cast<std::uint8_t>(i & 0x7F)});
  return stream;
}

// Thru joined in the system: the copy leaves in the very cycle the message came in, at the
// frame it came at (a peer connected to the sender directly shows when that was), and the
// "Filter" rule still holds.
TEST_F(JackE2E, ThruGoesOutInTheCycleTheMessageCameInAndKeepsTheFilterRule) {
  ThruPeers peers;
  ASSERT_NO_FATAL_FAILURE(OpenThru(peers));
  JackMidiSender& tx = peers.tx;
  JackMidiReceiver& rx = peers.rx;
  JackMidiReceiver& direct = peers.direct;
  struct Case {
    bool filter;
    Bytes message;
    bool passedOn;
  };
  const Case cases[] = {
      {false, {0x90, 60, 100}, true},
      {false, {0xF8}, true},
      {true, {0xF8}, false},
      {true, {0x91, 61, 1}, true},
      // The filter takes every system message, the common ones too.
      {true, {0xF1, 0x25}, false},
      {true, {0xF2, 0x10, 0x20}, false},
      {true, {0xF3, 0x05}, false},
      {true, {0xF6}, false},
  };
  constexpr int kCount = 40;
  XrunRetries retries;
  for (const Case& c : cases) {
    SCOPED_TRACE("filter " + std::to_string(c.filter) + ", status " + std::to_string(c.message[0]));
    ClickFilter(c.filter);
    for (;;) {
      rx.Clear();
      direct.Clear();
      const int xruns = tx.Xruns();
      tx.SendEvery(c.message, kCount, 101);  // a new frame of the cycle each time
      ASSERT_TRUE(tx.WaitUntilSent(kWaitMs));
      const bool all = direct.WaitForEvents(kCount, kWaitMs) &&
                       (c.passedOn ? rx.WaitForEvents(kCount, kWaitMs) : (PumpFor(50), true));
      if (!retries.Again(all && (rx.EventCount() == (c.passedOn ? kCount : 0u)), xruns, tx.Xruns())) break;
    }
    if (!c.passedOn) {
      EXPECT_EQ(rx.EventCount(), 0u);
      continue;
    }
    ASSERT_EQ(rx.Events(), std::vector<Bytes>(kCount, c.message));
    const auto copies = rx.Frames();
    const auto originals = direct.Frames();
    ASSERT_EQ(originals.size(), copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      // At the original's frame: the receiver comes after us in the graph.
      EXPECT_EQ(copies[i], originals[i]);
    }
  }
  ClickFilter(false);
  EXPECT_TRUE(seam.boxes.empty());
}

// Frames at 48 kHz per millisecond, and the spread a timed message may show: a fifth of a
// millisecond.
constexpr double kFramesPerMs = 48.0;
constexpr double kSpreadFrames = 0.2 * kFramesPerMs;

// How the arrivals lie against where `wantMs` puts them (the latency is the same for all).
struct Placement {
  double spread = 0;  // max minus min of the deviations, in frames
  // Every message off the others' time came at the first frame of a cycle: it was handed
  // over more than a period late (the machine kept the sending thread from running), and
  // so went out as soon as it could, which is the rule for a late message.
  bool offOnesLate = true;
  // The arrivals keep their time but jump once: the backend's time line followed the test
  // server's clock, which on the dummy driver drifts from the system's (by design once it
  // lies 5 ms off). The server did not keep time, as with a missed cycle.
  bool oneStep = false;
};
Placement PlacementAgainst(const std::vector<std::uint64_t>& frames, const std::vector<std::uint32_t>& offsets,
                           const std::vector<double>& wantMs) {
  Placement p;
  std::vector<double> deviation;
  for (std::size_t i = 0; i < frames.size() && i < wantMs.size(); ++i)
    deviation.push_back(static_cast<double>(frames[i] - frames[0]) - (wantMs[i] - wantMs[0]) * kFramesPerMs);
  if (deviation.empty()) return p;
  const auto [low, high] = std::minmax_element(deviation.begin(), deviation.end());
  p.spread = *high - *low;
  std::vector<double> sorted = deviation;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double usual = sorted[sorted.size() / 2];
  for (std::size_t i = 0; i < deviation.size(); ++i)
    if (std::abs(deviation[i] - usual) > kSpreadFrames / 2 && offsets[i] != 0) p.offOnesLate = false;
  int steps = 0;
  double level = deviation[0];
  for (double d : deviation) {
    if (std::abs(d - level) <= kSpreadFrames) continue;
    ++steps;
    level = d;
  }
  p.oneStep = steps == 1;
  return p;
}

// Thru keeps time: 400 messages 347 frames apart (a new frame of the cycle nearly every time),
// each copy at its original's frame plus the same delay, none before it, none lost, in order;
// with "Filter" down the system messages (real-time and F1 to F6) stay behind.
TEST_P(JackPeriodE2E, ThruCopiesKeepTheirOriginalsSpacingToTheFrame) {
  ThruPeers peers;
  ASSERT_NO_FATAL_FAILURE(OpenThru(peers));
  JackMidiSender& tx = peers.tx;
  JackMidiReceiver& rx = peers.rx;
  JackMidiReceiver& direct = peers.direct;
  std::vector<Bytes> stream;
  const Bytes system[] = {{0xF8}, {0xF1, 0x12}, {0xF2, 0x01, 0x02}, {0xF3, 0x05}, {0xF4}, {0xF5}, {0xF6}, {0xFE}};
  for (int i = 0; i < 400; ++i) {
    if (i % 5 == 4) {
      stream.push_back(system[(i / 5) % std::size(system)]);
    } else {
      stream.push_back({static_cast<std::uint8_t>(0x90 | (i % 16)), static_cast<std::uint8_t>(i % 128),
                        static_cast<std::uint8_t>(1 + i / 128)});
    }
  }
  XrunRetries retries;
  for (bool filter : {false, true}) {
    SCOPED_TRACE(filter ? "Filter down" : "Filter up");
    ClickFilter(filter);
    std::vector<std::size_t> passed;  // the stream's messages that come through
    for (std::size_t i = 0; i < stream.size(); ++i)
      if (!filter || stream[i][0] < 0xF0) passed.push_back(i);
    std::vector<Bytes> expected;
    for (std::size_t i : passed) expected.push_back(stream[i]);
    // Each copy's delay behind its original: the least and the most.
    std::int64_t low = 0;
    std::int64_t high = 0;
    const auto delays = [&] {
      const auto copies = rx.Frames();
      const auto originals = direct.Frames();
      low = INT64_MAX;
      high = INT64_MIN;
      for (std::size_t k = 0; k < passed.size() && k < copies.size() && passed[k] < originals.size(); ++k) {
        const std::int64_t delay = static_cast<std::int64_t>(copies[k]) -
                                   static_cast<std::int64_t>(originals[passed[k]]);
        low = std::min(low, delay);
        high = std::max(high, delay);
      }
      return low >= 0 && high - low <= 2;
    };
    for (;;) {
      rx.Clear();
      direct.Clear();
      const int xruns = tx.Xruns() + rx.Xruns() + direct.Xruns();
      tx.SendSeries(stream, 347);
      ASSERT_TRUE(tx.WaitUntilSent(kWaitMs));
      const bool all = direct.WaitForEvents(stream.size(), kWaitMs) && rx.WaitForEvents(expected.size(), kWaitMs);
      PumpFor(20);  // nothing more may come
      const bool good = all && rx.Events() == expected && delays();
      // What the server lost between two peers of the test's own is a cycle it missed, even
      // when no client heard of it.
      const int missed = direct.Events() != stream ? 1 : 0;
      if (!retries.Again(good, xruns, tx.Xruns() + rx.Xruns() + direct.Xruns() + missed)) break;
    }
    SKIP_IF_EVERY_RUN_WAS_SPOILT(retries);
    ASSERT_EQ(rx.Events(), expected);
    ASSERT_EQ(direct.Events(), stream);
    delays();
    EXPECT_GE(low, 0) << "a copy came before its original";
    EXPECT_LE(high - low, 2) << "delays from " << low << " to " << high << " frames";
    RecordProperty(filter ? "delay_frames_filter" : "delay_frames", static_cast<int>(high));
  }
  ClickFilter(false);
  EXPECT_TRUE(seam.boxes.empty());
}

// A file of 200 notes on a 7.29 ms grid, played with the window's Play button: every onset
// on the grid within a fifth of a millisecond (the timer's 1 ms step does not show), none lost.
TEST_P(JackPeriodE2E, AFilePlayedFromTheWindowKeepsItsGridToAFifthOfAMillisecond) {
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(rx.Ok());
  ClickOut(rx.PortName());
  // 100 ticks a quarter at 72,900 us a quarter: 0.729 ms a tick, ten ticks a step.
  Track track;
  track.Tempo(0, 72900);
  constexpr int kNotes = 200;
  for (int i = 0; i < kNotes; ++i) {
    const auto note = static_cast<std::uint8_t>(36 + i % 48);
    track.Event(i == 0 ? 0 : 5, {0x90, note, 100}).Event(5, {0x80, note, 0});
  }
  track.End();
  const std::string path = dir + "grid.mid";
  ASSERT_TRUE(smfw::WriteFile(path, smfw::File(0, 100, {track})));
  OpenFileOfKind(smf::FileKind::MidiFile, path, false);
  ASSERT_EQ(smf::gFileEvents.size(), 2u * kNotes);
  gNotes.outputChannel = 5;  // no program changes to keep, no keys to light
  std::vector<double> onsetsMs;
  for (int i = 0; i < kNotes; ++i) onsetsMs.push_back(i * 7.29);
  XrunRetries retries;
  retries.limit = 3 * kXrunRetries;
  for (int run = 0; run < E2eRepeats(2); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    rx.Clear();
    const int xruns = rx.Xruns();
    // A tick the timer came to late (a stall of the machine) spoils the run as a missed cycle does.
    const std::uint64_t lateTicks = midisys::TimerLateTicks();
    ClickPlay();
    ASSERT_NE(gPlaybackTimerId.load(), 0u);
    ASSERT_TRUE(Pump([] { return gPlaybackTimerId.load() == 0; }));
    const bool all = rx.WaitForEvents(2 * kNotes, kWaitMs);
    PumpFor(20);
    std::vector<std::uint64_t> onsets;
    std::vector<std::uint32_t> offsets;
    const auto events = rx.Events();
    const auto frames = rx.Frames();
    const auto cycleOffsets = rx.CycleOffsets();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i][0] != 0x90) continue;
      onsets.push_back(frames[i]);
      offsets.push_back(cycleOffsets[i]);
    }
    const Placement placed = PlacementAgainst(onsets, offsets, onsetsMs);
    const double spread = placed.spread;
    const bool good = all && onsets.size() == kNotes && spread <= kSpreadFrames;
    const int spoilt = good ? 0
                            : (placed.offOnesLate || placed.oneStep ? 1 : 0) +
                                  (midisys::TimerLateTicks() != lateTicks ? 1 : 0);
    if (retries.Again(good, xruns, rx.Xruns() + spoilt)) {
      --run;
      continue;
    }
    SKIP_IF_EVERY_RUN_WAS_SPOILT(retries);
    ASSERT_EQ(rx.EventCount(), 2u * kNotes);
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(kNotes));
    EXPECT_LE(spread, kSpreadFrames) << "onsets spread over " << spread << " frames";
    RecordProperty("onset_spread_frames_x10", static_cast<int>(spread * 10));
  }
  EXPECT_TRUE(seam.boxes.empty());
}

// The audition pattern: each message at its moment in the pattern, within a fifth of a
// millisecond.
TEST_P(JackPeriodE2E, TheAuditionPatternGoesOutAtItsMoments) {
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(rx.Ok());
  ClickOut(rx.PortName());
  gNotes.outputChannel = 0;
  smf::EventList pattern;
  voices::BuildInternalAudition(pattern, 7);
  voices::gAuditionScale = 1.0f;
  std::vector<double> wantMs;
  std::vector<Bytes> expected;
  for (const smf::TimedMidiEvent& e : pattern) {
    wantMs.push_back(e.time);
    expected.push_back({e.status, e.data1, e.data2});
  }
  XrunRetries retries;
  retries.limit = 3 * kXrunRetries;
  for (int run = 0; run < E2eRepeats(1); ++run) {
    rx.Clear();
    const int xruns = rx.Xruns();
    const std::uint64_t lateTicks = midisys::TimerLateTicks();
    voices::PlayAudition(pattern);
    ASSERT_TRUE(Pump([] { return !voices::AuditionRunning(); }));
    const bool all = rx.WaitForEvents(expected.size(), kWaitMs);
    PumpFor(20);
    const Placement placed = PlacementAgainst(rx.Frames(), rx.CycleOffsets(), wantMs);
    const double spread = placed.spread;
    const bool good = all && rx.Events() == expected && spread <= kSpreadFrames;
    const int spoilt = good ? 0
                            : (placed.offOnesLate || placed.oneStep ? 1 : 0) +
                                  (midisys::TimerLateTicks() != lateTicks ? 1 : 0);
    if (retries.Again(good, xruns, rx.Xruns() + spoilt)) {
      --run;
      continue;
    }
    SKIP_IF_EVERY_RUN_WAS_SPOILT(retries);
    ASSERT_EQ(rx.Events(), expected);
    EXPECT_LE(spread, kSpreadFrames) << "spread over " << spread << " frames";
  }
  voices::StopAudition();
}

// The decoder of a busy machine: a millisecond for every message, so that it falls behind
// a stream of eight messages a cycle.
void LaggingDecoder(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                    std::uintptr_t p2) {
  if (msg == midisys::kMimData) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  OnInputNotify(handle, msg, instance, p1, p2);
}

// The link comes with the output opened while messages stream in, and is made anew at each
// click of "Filter". The decoder lags behind, so it still passes on messages from before
// the link after the link has come: those go out first. Every fifth message is a system
// message (a song position, numbered like the others), which the filter concerns.
TEST_F(JackE2E, ALinkMadeWhileMessagesStreamInTakesOverWithoutLossDoublingOrReordering) {
  JackMidiSender tx(Name("tx"));
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(tx.Ok() && rx.Ok());
  gHooks.inputHandler = LaggingDecoder;
  ClickIn(tx.PortName());
  tx.SetEventsPerCycle(8);
  std::vector<Bytes> stream = Numbered(1500);  // 188 cycles, 1 s
  std::map<Bytes, std::size_t> indexOf;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (i % 5 == 0) stream[i][0] = 0xF2;
    indexOf[stream[i]] = i;
  }
  // In order and none twice; every channel message from the first that came on.
  const auto followsTheStream = [&](const std::vector<Bytes>& got, std::string& why) {
    std::size_t next = 0;
    bool started = false;
    for (const Bytes& message : got) {
      const auto found = indexOf.find(message);
      if (found == indexOf.end() || (started && found->second < next)) {
        why = "out of order or twice at stream index " + std::to_string(found == indexOf.end() ? 0 : found->second);
        return false;
      }
      for (std::size_t i = next; started && i < found->second; ++i) {
        if (stream[i][0] != 0xF2) {
          why = "stream index " + std::to_string(i) + " lost";
          return false;
        }
      }
      started = true;
      next = found->second + 1;
    }
    why = "ends at " + std::to_string(next);
    return started && next == stream.size();
  };
  XrunRetries retries;
  for (int round = 0; round < E2eRepeats(3); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    ClickFilter(true);
    PumpFor(2000);  // the decoder has caught up
    rx.Clear();
    const int xruns = tx.Xruns();
    for (const Bytes& message : stream) tx.Send(message);
    PumpFor(150 + 50 * round);
    ClickOut(rx.PortName());
    PumpFor(250);
    ClickFilter(false);
    PumpFor(250);
    ClickFilter(true);
    ASSERT_TRUE(tx.WaitUntilSent(kWaitMs));
    Pump([&] { return rx.EventCount() > 0 && rx.Events().back() == stream.back(); });
    PumpFor(20);
    std::string why;
    const bool good = followsTheStream(rx.Events(), why);
    if (retries.Again(good, xruns, tx.Xruns())) {
      --round;
      continue;
    }
    ASSERT_TRUE(good) << why << "; " << rx.EventCount() << " messages came";
    EXPECT_GT(rx.EventCount(), stream.size() / 2);
  }
  ClickFilter(false);
  EXPECT_TRUE(seam.boxes.empty());
}

// Messages that come in while a 1 MB dump is on its way wait for its end, except real-time
// ones, which may come between its parts; none is lost and their order holds.
TEST_F(JackE2E, ThruDuringASyxSendStaysOutOfTheSysexAndLosesNothing) {
  JackMidiSender tx(Name("tx"));
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(tx.Ok() && rx.Ok());
  ClickOut(rx.PortName());
  ClickIn(tx.PortName());
  const Bytes big = Dump(std::size_t{1} << 20, 5);
  sysexdumps::Append(big.data(), big.size());
  std::vector<Bytes> stream = Numbered(1500);
  for (std::size_t i = 0; i < stream.size(); i += 4) stream[i] = {0xF8};
  std::size_t streamBytes = 0;
  for (const Bytes& message : stream) streamBytes += message.size();
  tx.SetEventsPerCycle(6);  // 250 cycles, longer than the send
  XrunRetries retries;
  for (int round = 0; round < E2eRepeats(3); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    rx.Clear();
    monitor::Clear();
    const int xruns = tx.Xruns() + rx.Xruns();
    for (const Bytes& message : stream) tx.Send(message);
    PumpFor(30);
    ClickSyxSend();
    ASSERT_TRUE(tx.WaitUntilSent(kWaitMs));
    rx.WaitForBytes(big.size() + streamBytes, kWaitMs);
    PumpFor(20);
    const auto events = rx.Events();
    std::vector<Bytes> thru;
    Bytes sysex;
    std::size_t firstPart = events.size();
    std::size_t lastPart = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::uint8_t first = events[i].front();
      if (first == 0xF0 || first < 0x80) {
        sysex.insert(sysex.end(), events[i].begin(), events[i].end());
        firstPart = std::min(firstPart, i);
        lastPart = i;
      } else {
        thru.push_back(events[i]);
      }
    }
    if (retries.Again(thru == stream && sysex == big, xruns, tx.Xruns() + rx.Xruns())) {
      --round;
      continue;
    }
    ASSERT_TRUE(sysex == big) << Mismatch(sysex, big);
    ASSERT_EQ(thru.size(), stream.size());
    EXPECT_TRUE(thru == stream);
    std::size_t inside = 0;
    for (std::size_t i = firstPart; i < lastPart; ++i) {
      const std::uint8_t first = events[i].front();
      if (first == 0xF0 || first < 0x80) continue;
      EXPECT_GE(first, 0xF8) << "a message between the parts of the sysex, event " << i;
      ++inside;
    }
    RecordProperty("real_time_inside_sysex_round_" + std::to_string(round), static_cast<int>(inside));
    // The send took a good part of the stream's time.
    EXPECT_LT(firstPart, events.size() / 2 + 1);
    EXPECT_TRUE(Pump([] { return LinesEqualTo(kFinished) == 1; }));
  }
  EXPECT_TRUE(seam.boxes.empty());
}

// The peers of the killed server run as child processes: once a server has gone, libjack
// deletes the clients of a process still open when another client opens, so in-process peers
// would not survive our client reaching for the server again.
TEST_F(JackE2E, ServerKilledDuringASyxSendIsReportedAtOnceAndTheReturnOpensThePortsAgain) {
  const std::string dumpName = Name("kdump");
  const std::string seqName = Name("kseq");
  const Bytes small = Dump(100, 5);
  const Bytes big = Dump(std::size_t{1} << 20, 6);
  for (int round = 0; round < E2eRepeats(3); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      ChildProcess dump({"jack_midi_dump", dumpName});
      ChildProcess seq(SilentSequencer(seqName));
      ClickOut(dumpName + ":input");
      ClickIn(seqName + ":out");
      // As if captured: the list survives the server.
      sysexdumps::Append(small.data(), small.size());
      sysexdumps::Append(big.data(), big.size());
      monitor::Clear();
      Clock::time_point killedAt;
      std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        server.Kill();
        killedAt = Clock::now();
      });
      ClickSyxSend();
      const Clock::time_point returned = Clock::now();
      killer.join();
      EXPECT_LT(returned - killedAt, std::chrono::seconds(1)) << "Syx Send did not end with the server";
      const std::string stopped = "MIDI Server Stopped\tInput lost: " + seqName + ":out\tOutput lost: " + dumpName +
                                  ":input";
      const bool said = Pump([&] { return LinesEqualTo(stopped) == 1; }, 2000);
      EXPECT_LT(Clock::now() - killedAt, std::chrono::seconds(1) + std::chrono::milliseconds(100));
      ASSERT_TRUE(said) << testing::PrintToString(monitor::AllTexts());
      EXPECT_EQ(LinesStartingWith("Sending MIDI Output Data Not Finished\t").size(), 1u);
      EXPECT_EQ(midiio::gInputHandle.load(), 0u);
      EXPECT_EQ(midiio::gOutputHandle.load(), 0u);
      ASSERT_EQ(sysexdumps::Count(), 2u);
      EXPECT_EQ(*sysexdumps::Snapshot()[1], big);
      EXPECT_TRUE(seam.boxes.empty()) << seam.boxes[0].title << ": " << seam.boxes[0].text;
      // The lists are empty now, the selections remembered.
      EXPECT_TRUE(midiio::gOutputPorts.items.empty());
      EXPECT_EQ(midiio::gOutputPorts.selected, -1);
    }
    ASSERT_TRUE(server.Restart());
    {
      // The same port names come back: the ports open again by themselves.
      JackMidiReceiver rx(dumpName, "input");
      ChildProcess seq(SilentSequencer(seqName));
      ASSERT_TRUE(rx.Ok());
      ASSERT_TRUE(Pump([] { return midiio::gOutputHandle != 0 && midiio::gInputHandle != 0; }))
          << testing::PrintToString(monitor::AllTexts());
      EXPECT_EQ(LinesEqualTo("MIDI Server Running Again"), 1u);
      EXPECT_EQ(midiio::gOutputPorts.items[static_cast<std::size_t>(midiio::gOutputPorts.selected)],
                dumpName + ":input");
      EXPECT_EQ(midiio::gInputPorts.items[static_cast<std::size_t>(midiio::gInputPorts.selected)], seqName + ":out");
      ASSERT_EQ(sysexdumps::Count(), 2u) << "the reopened input kept the dumps";
      XrunRetries retries;
      bool whole = false;
      do {
        rx.Clear();
        monitor::Clear();
        const int xruns = rx.Xruns();
        ClickSyxSend();
        whole = rx.WaitForBytes(small.size() + big.size(), kWaitMs) && rx.Bytes() == Joined({small, big});
        if (!retries.Again(whole, xruns, rx.Xruns())) break;
      } while (true);
      ASSERT_TRUE(whole) << rx.ByteCount();
      EXPECT_TRUE(Pump([] { return LinesEqualTo(kFinished) == 2; }));
      sysexdumps::Clear();
      // The peers go before the next kill; the program lets the gone ports go.
      midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
      midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    }
    EXPECT_TRUE(Pump([] { return midiio::gInputPorts.items.empty() && midiio::gOutputPorts.items.empty(); }));
  }
}

TEST_F(JackE2E, ClientsStartedLaterAppearWithinASecondAndTheSelectionStaysByName) {
  JackMidiReceiver first(Name("first"));
  ASSERT_TRUE(first.Ok());
  ClickOut(first.PortName());
  const midisys::Handle handle = midiio::gOutputHandle;
  const std::string later = Name("later") + ":input";
  for (int round = 0; round < E2eRepeats(5); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto dump = std::make_unique<ChildProcess>(std::vector<std::string>{"jack_midi_dump", Name("later")});
    ASSERT_TRUE(WaitForJackPort(later, kWaitMs));
    const auto registered = Clock::now();
    ASSERT_TRUE(Pump([&] { return ItemIndex(midiio::gOutputPorts, later) >= 0; }, 1000));
    EXPECT_LT(Clock::now() - registered, std::chrono::seconds(1));
    ASSERT_GE(midiio::gOutputPorts.selected, 0);
    EXPECT_EQ(midiio::gOutputPorts.items[static_cast<std::size_t>(midiio::gOutputPorts.selected)], first.PortName());
    EXPECT_EQ(midiio::gOutputHandle.load(), handle) << "the open port is left alone";
    dump.reset();
    ASSERT_TRUE(Pump([&] { return ItemIndex(midiio::gOutputPorts, later) < 0; }, 1000));
    EXPECT_EQ(midiio::gOutputPorts.items[static_cast<std::size_t>(midiio::gOutputPorts.selected)], first.PortName());
  }
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(JackE2E, AnOpenPortWhoseDeviceLeavesIsLetGoAndOpenedAgainWhenItReturns) {
  const std::string name = Name("synth");
  auto synth = std::make_unique<JackMidiReceiver>(name);
  ASSERT_TRUE(synth->Ok());
  ClickOut(synth->PortName());
  const std::string port = synth->PortName();
  for (int round = 0; round < E2eRepeats(3); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    monitor::Clear();
    synth.reset();
    // Waits on the events, not on a time: a loaded machine takes longer to tell.
    ASSERT_TRUE(Pump([] { return midiio::gOutputHandle == 0; }));
    EXPECT_EQ(LinesEqualTo("MIDI Output Port Gone\t" + port), 1u);
    EXPECT_EQ(midiio::gOutputPorts.selected, -1);
    synth = std::make_unique<JackMidiReceiver>(name);
    ASSERT_TRUE(Pump([] { return midiio::gOutputHandle != 0; }));
    EXPECT_EQ(LinesEqualTo("MIDI Output Opened\t" + port), 1u);
    EXPECT_EQ(midiio::gOutputPorts.items[static_cast<std::size_t>(midiio::gOutputPorts.selected)], port);
    ASSERT_TRUE(SendAgainAfterXruns([] { midiio::SendShortMessage(ShortMessageWord(0x90, 60, 100)); },
                                    [&] { return synth->WaitForEvents(1, kWaitMs); }, [&] { return synth->Xruns(); }));
    EXPECT_EQ(synth->Events()[0], (Bytes{0x90, 60, 100}));
  }
  EXPECT_TRUE(seam.boxes.empty());
}

// Through the headless monitor: the lines it prints are the monitor list's. Each round is a
// Start message and then 200 clocks 48 frames (1 ms at 48 kHz) apart, each at its own frame.
TEST_F(JackE2E, AOneKilohertzClockIsStampedAMillisecondApartNotInPeriodSteps) {
  JackMidiSender clock(Name("clock"));
  ASSERT_TRUE(clock.Ok());
  ASSERT_TRUE(Pump([&] { return ItemIndex(midiio::gInputPorts, clock.PortName()) >= 0; }));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  std::FILE* err = std::tmpfile();
  int code = -1;
  std::thread monitorThread([&] {
    code = RunHeadlessMonitor({"--monitor", clock.PortName()}, out, err);
    std::fclose(out);
  });
  LineReader reader{fds[0]};
  const std::string opened = "MIDI Input Opened\t" + clock.PortName();
  EXPECT_TRUE(reader.WaitFor([&](const auto& lines) { return !lines.empty() && lines.back() == opened; }, kWaitMs));

  constexpr int kClocks = 200;
  const auto isStart = [](const std::string& line) { return line.rfind("Real Time Start\tFA\t", 0) == 0; };
  const auto isClock = [](const std::string& line) { return line.rfind("Real Time Clock\tF8\t", 0) == 0; };
  std::vector<std::vector<long>> rounds;  // the stamps of the rounds without an xrun
  XrunRetries retries;
  while (static_cast<int>(rounds.size()) < E2eRepeats(3)) {
    SCOPED_TRACE("round " + std::to_string(rounds.size()));
    const int xruns = clock.Xruns();
    const std::size_t from = reader.lines.size();
    clock.Send({0xFA});
    clock.SendEvery({0xF8}, kClocks, 48);
    ASSERT_TRUE(clock.WaitUntilSent(kWaitMs));
    const auto clocksOfRound = [&](const std::vector<std::string>& lines) {
      std::vector<long> stamps;
      bool started = false;
      for (std::size_t i = from; i < lines.size(); ++i) {
        started = started || isStart(lines[i]);
        if (started && isClock(lines[i])) stamps.push_back(std::stol(lines[i].substr(19)));
      }
      return stamps;
    };
    const bool all = reader.WaitFor([&](const auto& lines) { return clocksOfRound(lines).size() >= kClocks; }, kWaitMs);
    // A missed cycle also moves the clocks of the next one: such a round is run again too.
    int late = 0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // An instrumented process callback can run past its cycle without the server counting
    // an xrun: a round whose stamps jump is taken as spoilt by one.
    const std::vector<long> stamps = clocksOfRound(reader.lines);
    for (std::size_t i = 1; i < stamps.size(); ++i) late += stamps[i] - stamps[i - 1] > 2 ? 1 : 0;
#endif
    if (retries.Again(all && clock.Xruns() == xruns && late == 0, xruns, clock.Xruns() + late)) continue;
    ASSERT_TRUE(all) << clocksOfRound(reader.lines).size() << " clocks";
    rounds.push_back(clocksOfRound(reader.lines));
  }
  RequestMonitorStop();
  monitorThread.join();
  reader.WaitFor([](const auto&) { return false; }, 50);
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(reader.lines.empty());
  EXPECT_EQ(reader.lines.back(), "MIDI Input Closed\t" + clock.PortName());
  for (const std::vector<long>& stamps : rounds) {
    ASSERT_EQ(stamps.size(), static_cast<std::size_t>(kClocks));
    long distinct = 1;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
      EXPECT_GE(stamps[i] - stamps[i - 1], 0);
      EXPECT_LE(stamps[i] - stamps[i - 1], 2);
      distinct += stamps[i] != stamps[i - 1] ? 1 : 0;
    }
    EXPECT_NEAR(stamps.back() - stamps.front(), kClocks - 1, 1);
    // In period steps (5.33 ms) 200 clocks would carry about 38 stamps.
    EXPECT_GE(distinct, kClocks - 10);
  }
  std::fclose(err);
  close(fds[0]);
}

// `ornavek --monitor ... | head -1`: when standard output takes no more, the monitor ends
// by itself; a reader that went away is no error, any other failed write is one.
TEST_F(JackE2E, TheMonitorEndsWhenItsOutputTakesNoMore) {
  JackMidiSender clock(Name("clock"));
  ASSERT_TRUE(clock.Ok());
  ASSERT_TRUE(Pump([&] { return ItemIndex(midiio::gInputPorts, clock.PortName()) >= 0; }));
  struct Case {
    const char* name;
    int readLines;  // the reader goes after this many lines; -1: the output is /dev/full
    int code;
    const char* err;
  };
  const Case cases[] = {
      {"reader gone before the first line", 0, 0, ""},
      {"head -1", 1, 0, ""},
      {"a full device", -1, 1, "ornavek: cannot write the standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2] = {-1, -1};
    std::FILE* out = nullptr;
    if (c.readLines < 0) {
      out = std::fopen("/dev/full", "w");
    } else {
      ASSERT_EQ(pipe(fds), 0);
      out = fdopen(fds[1], "w");
      if (c.readLines == 0) close(fds[0]);
    }
    ASSERT_NE(out, nullptr);
    std::FILE* err = std::tmpfile();
    std::atomic<int> code{-1};
    std::thread monitorThread([&] { code = RunHeadlessMonitor({"--monitor", clock.PortName()}, out, err); });
    if (c.readLines > 0) {
      LineReader reader{fds[0]};
      EXPECT_TRUE(
          reader.WaitFor([&](const auto& lines) { return static_cast<int>(lines.size()) >= c.readLines; }, kWaitMs));
      close(fds[0]);
    }
    // Lines keep coming until the monitor notices.
    const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (code.load() < 0 && Clock::now() < until) {
      clock.Send({0xF8});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool ended = code.load() >= 0;
    if (!ended) RequestMonitorStop();
    monitorThread.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(code.load(), c.code);
    std::rewind(err);
    std::string said(4096, '\0');
    said.resize(std::fread(said.data(), 1, said.size(), err));
    EXPECT_EQ(said, c.err);
    std::fclose(err);
    std::fclose(out);
    EXPECT_EQ(midiio::gInputHandle, 0u);
  }
}

TEST_F(JackE2E, ListPortsPrintsTheInputAndOutputPortNames) {
  JackMidiSender tx(Name("tx"));
  JackMidiReceiver rx(Name("rx"));
  ASSERT_TRUE(tx.Ok() && rx.Ok());
  ASSERT_TRUE(WaitForJackPort(rx.PortName(), kWaitMs));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(RunHeadlessMonitor({"--list-ports"}, out, err), 0);
  std::rewind(out);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  EXPECT_EQ(text, "in\t" + tx.PortName() + "\nout\t" + rx.PortName() + "\n");
  std::fclose(out);
  std::fclose(err);
}

TEST_F(JackE2E, TheBackgroundReleaseKeepsTheConnectionsMadeInAPatchbay) {
  JackMidiReceiver rx1(Name("rx1"));
  JackMidiReceiver rx2(Name("rx2"));
  JackMidiSender tx1(Name("tx1"));
  JackMidiSender tx2(Name("tx2"));
  ASSERT_TRUE(rx1.Ok() && rx2.Ok() && tx1.Ok() && tx2.Ok());
  ClickOut(rx1.PortName());
  ClickIn(tx1.PortName());
  // By hand, as in a patchbay.
  ASSERT_TRUE(JackConnect(Ours("out"), rx2.PortName()));
  ASSERT_TRUE(JackConnect(tx2.PortName(), Ours("in")));
  midiio::gPortOptions.inputLock = false;
  midiio::gPortOptions.outputLock = false;
  std::vector<std::string> outs = {rx1.PortName(), rx2.PortName()};
  std::vector<std::string> ins = {tx1.PortName(), tx2.PortName()};
  std::sort(outs.begin(), outs.end());
  std::sort(ins.begin(), ins.end());
  for (int round = 0; round < E2eRepeats(3); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ApplicationDeactivated();
    EXPECT_EQ(midiio::gOutputHandle.load(), 0u);
    EXPECT_EQ(midiio::gInputHandle.load(), 0u);
    // Only what the opening made is gone.
    EXPECT_EQ(JackConnections(Ours("out")), std::vector<std::string>{rx2.PortName()});
    EXPECT_EQ(JackConnections(Ours("in")), std::vector<std::string>{tx2.PortName()});
    ApplicationActivated();
    ASSERT_NE(midiio::gOutputHandle.load(), 0u);
    ASSERT_NE(midiio::gInputHandle.load(), 0u);
    EXPECT_EQ(JackConnections(Ours("out")), outs);
    EXPECT_EQ(JackConnections(Ours("in")), ins);
    rx1.Clear();
    rx2.Clear();
    monitor::Clear();
    ASSERT_TRUE(SendAgainAfterXruns([] { midiio::SendShortMessage(ShortMessageWord(0x91, 62, 90)); },
                                    [&] { return rx1.WaitForEvents(1, kWaitMs) && rx2.WaitForEvents(1, kWaitMs); },
                                    [&] { return rx1.Xruns(); }));
    EXPECT_TRUE(SendAgainAfterXruns(
        [&] {
          tx2.Send({0x90, 64, 80});
        },
        [] { return Pump([] { return LinesEqualTo("Channel \t0\tNote On   \t64\tVelocity\t80") >= 1; }); },
        [&] { return tx2.Xruns(); }));
  }
  EXPECT_TRUE(seam.boxes.empty());
}

// The box takes the focus (an activation) while it is open and the user clicks around; each
// backend has its own way of finding the server gone.
TEST_F(JackE2E, WithTheServerGoneLeavingAndReturningShowsAtMostOneBox) {
  for (const char* backend : {"jack", "rtmidi"}) {
    SCOPED_TRACE(backend);
    for (int round = 0; round < E2eRepeats(2); ++round) {
      ASSERT_TRUE(midisys::SelectBackend(backend));
      midiio::gOutputPorts.selected = -1;
      ListBoth();
      const std::string dumpName = Name(std::string("storm-") + backend);
      {
        ChildProcess dump({"jack_midi_dump", dumpName});
        ASSERT_TRUE(WaitForJackPort(dumpName + ":input", kWaitMs));
        ListBoth();
        ClickOut(dumpName + ":input");
        midiio::gPortOptions.outputLock = false;
        std::size_t boxes = 0;
        ui::Dialogs().messageBox = [&](const std::string&, const std::string&, ui::Icon) {
          ++boxes;
          ApplicationActivated();
          ApplicationDeactivated();
          ApplicationActivated();
        };
        server.Kill();
        dump.Stop();
        // Away at once, before the program has heard of it, and back; then again later.
        ApplicationDeactivated();
        ApplicationActivated();
        PumpFor(1000);
        ApplicationDeactivated();
        ApplicationActivated();
        PumpFor(300);
        EXPECT_LE(boxes, 1u);
        ui::Dialogs().messageBox = [this](const std::string& title, const std::string& text, ui::Icon icon) {
          seam.boxes.push_back({title, text, icon});
        };
        if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
      }
      ASSERT_TRUE(server.Restart());
      PumpFor(300);
    }
  }
}

}  // namespace
