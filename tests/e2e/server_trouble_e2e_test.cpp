// A MIDI server that misbehaves under the program, on a private JACK server: stopped
// (SIGSTOP) while the window is used and while the headless monitor runs, killed during a
// Syx Send on each backend that talks to JACK, started only after the program, absent
// altogether; a peer that leaves in the middle of a send; and the layer's threads ending
// with the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_monitor.h"
#include "app/main_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "base/sysex_dumps.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "midi_io/sending.h"
#include "midi_system/midi_system.h"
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
using Clock = std::chrono::steady_clock;
constexpr auto kAnswer = std::chrono::seconds(1);

Bytes Dump(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 5 + seed) % 0x80);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

std::vector<std::string> LinesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : monitor::AllTexts())
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

bool Has(const std::vector<Bytes>& events, const Bytes& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// The sent and total byte counts of the one "Not Finished" line; {-1, -1} without one.
std::pair<long, long> NotFinishedCounts() {
  const auto lines = LinesStartingWith("Sending MIDI Output Data Not Finished\t");
  long sent = -1, total = -1;
  if (lines.size() == 1)
    std::sscanf(lines[0].c_str(), "Sending MIDI Output Data Not Finished\t%ld of %ld", &sent, &total);
  return {sent, total};
}

// How long `command` kept the main thread.
template <typename Command>
Clock::duration Took(Command command) {
  const auto start = Clock::now();
  command();
  return Clock::now() - start;
}

struct ServerTroubleE2E : ::testing::Test {
  JackServer server{256};
  ScriptedSeam seam;

  void SetUp() override {
    ASSERT_TRUE(server.Running());
    ResetProgramState();
  }
  void TearDown() override {
    server.Resume();
    if (midiio::gInputHandle != 0) midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
    ui::RunPostedWork();
    ResetProgramState();
  }
  static void Use(const char* backend) {
    ASSERT_TRUE(midisys::SelectBackend(backend));
    ListBoth();
  }
};

TEST_F(ServerTroubleE2E, APeerThatLeavesDuringASyxSendGetsNotFinishedWithWhatReachedIt) {
  Use("jack");
  const Bytes big = Dump(std::size_t{1} << 20, 3);
  for (int round = 0; round < E2eRepeats(2); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto rx = std::make_unique<JackMidiReceiver>(UniqueJackName("leaver" + std::to_string(round)));
    ASSERT_TRUE(rx->Ok());
    ClickOut(rx->PortName());
    sysexdumps::Clear();
    sysexdumps::Append(big.data(), big.size());
    monitor::Clear();
    std::atomic<std::size_t> reached{0};
    std::thread leaver([&] {
      rx->WaitForBytes(big.size() / 4, kWaitMs);
      reached = rx->ByteCount();
      rx.reset();
    });
    ClickSyxSend();
    leaver.join();
    ASSERT_TRUE(Pump([] { return NotFinishedCounts().first >= 0; })) << testing::PrintToString(monitor::AllTexts());
    const auto [sent, total] = NotFinishedCounts();
    EXPECT_EQ(total, static_cast<long>(big.size()));
    EXPECT_GE(sent, static_cast<long>(reached.load()));
    EXPECT_LT(sent, total);
    EXPECT_TRUE(LinesStartingWith("Sending MIDI Output Data Finished").empty());
    ASSERT_TRUE(Pump([] { return midiio::gOutputHandle == 0; })) << "the gone port is let go";
  }
}

// Stopped for ten seconds while the user leaves and re-enters the window, clicks the ports and
// presses Syx Send: every command returns within a second; after SIGCONT all goes on.
TEST_F(ServerTroubleE2E, AStoppedServerHoldsUpNoCommandAndTheProgramGoesOnAfterIt) {
  Use("jack");
  JackMidiReceiver rx(UniqueJackName("held-rx"));
  JackMidiSender tx(UniqueJackName("held-tx"));
  ASSERT_TRUE(rx.Ok() && tx.Ok());
  ClickOut(rx.PortName());
  ClickIn(tx.PortName());
  const int out = midiio::gOutputPorts.selected;
  const int in = midiio::gInputPorts.selected;
  midiio::gPortOptions.inputLock = false;
  midiio::gPortOptions.outputLock = false;
  const Bytes dump = Dump(64 << 10, 9);
  sysexdumps::Append(dump.data(), dump.size());
  server.Pause();
  const auto stoppedAt = Clock::now();
  int commands = 0;
  while (Clock::now() - stoppedAt < std::chrono::seconds(10)) {
    for (auto command : {+[] { ApplicationDeactivated(); }, +[] { ApplicationActivated(); }, +[] { ClickSyxSend(); }}) {
      EXPECT_LT(Took(command), kAnswer) << "command " << commands;
      ++commands;
      Pump([] { return false; }, 100);
    }
    EXPECT_LT(Took([&] { ClickOutputPort(out); }), kAnswer);
    EXPECT_LT(Took([&] { ClickInputPort(in); }), kAnswer);
  }
  server.Resume();
  // Going on: the ports open (again) and carry a note each way.
  seam.boxes.clear();
  ApplicationDeactivated();
  ApplicationActivated();
  ASSERT_TRUE(Pump([] { return midiio::gOutputHandle != 0 && midiio::gInputHandle != 0; }))
      << testing::PrintToString(monitor::AllTexts());
  bool through = false;
  for (int attempt = 0; attempt < 20 && !through; ++attempt) {
    rx.Clear();
    monitor::Clear();
    midiio::SendShortMessage(ShortMessageWord(0x90, 61, 99));
    tx.Send({0x90, 62, 98});
    // What the resets sent meanwhile may come first.
    through = Pump(
                  [&] {
                    return Has(rx.Events(), Bytes{0x90, 61, 99});
                  },
                  2000) &&
              Pump([] { return !LinesStartingWith("Channel \t0\tNote On   \t62").empty(); }, 2000);
  }
  EXPECT_TRUE(through) << testing::PrintToString(monitor::AllTexts())
                       << " out: " << testing::PrintToString(JackConnections(UniqueJackName("ORNAVEK") + ":out"))
                       << " rx " << rx.EventCount() << " " << testing::PrintToString(JackPorts(""));
}

// The program itself: --monitor ends on SIGINT within a second while its server is stopped.
TEST_F(ServerTroubleE2E, TheHeadlessMonitorEndsOnSigintWhileTheServerIsStopped) {
#ifndef ORNAVEK_PROGRAM
  GTEST_SKIP() << "the program is not built in this configuration";
#else
  JackMidiSender tx(UniqueJackName("mon-tx"));
  ASSERT_TRUE(tx.Ok());
  ASSERT_TRUE(WaitForJackPort(tx.PortName(), kWaitMs));
  // Without ChildProcess's line-buffering preload, which a sanitizer build of the program
  // refuses to start behind: the monitor writes each line out itself.
  ChildProcess monitor(
      {"env", "-u", "LD_PRELOAD", ORNAVEK_PROGRAM, "--monitor", tx.PortName(), "--midi-backend", "jack"});
  ASSERT_TRUE(monitor.WaitForOutput("MIDI Input Opened\t" + tx.PortName(), kWaitMs)) << monitor.Output();
  server.Pause();
  // Long enough for the program to find the server stalled and to be busy with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto signalled = Clock::now();
  kill(monitor.Pid(), SIGINT);
  const int code = monitor.Wait(5000);
  EXPECT_LT(Clock::now() - signalled, kAnswer) << monitor.Output();
  server.Resume();  // before our own clients close
  EXPECT_EQ(code, 0) << monitor.Output();
#endif
}

// A program started before its server (no ALSA sequencer here, so "auto" waits for JACK):
// the server's ports are listed within three seconds of its start, and a note then arrives.
TEST_F(ServerTroubleE2E, AServerStartedAfterTheProgramIsTakenAndItsPortsListed) {
  if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  server.Stop();
  Use("auto");
  EXPECT_STREQ(midisys::CurrentBackend(), "jack");
  EXPECT_FALSE(midisys::MidiServerAnswers());
  EXPECT_TRUE(midiio::gOutputPorts.items.empty());
  ASSERT_TRUE(server.Restart());
  const auto started = Clock::now();
  JackMidiReceiver rx(UniqueJackName("late-rx"));
  ASSERT_TRUE(rx.Ok());
  ASSERT_TRUE(Pump([&] { return ItemIndex(midiio::gOutputPorts, rx.PortName()) >= 0; }, 3000))
      << testing::PrintToString(monitor::AllTexts());
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(LinesStartingWith("MIDI Server Started\t").size(), 1u);
  EXPECT_TRUE(LinesStartingWith("MIDI Server Running Again").empty());
  ClickOut(rx.PortName());
  bool arrived = false;
  for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
    rx.Clear();
    midiio::SendShortMessage(ShortMessageWord(0x90, 60, 100));
    arrived = Pump([&] { return Has(rx.Events(), Bytes{0x90, 60, 100}); }, 2000);
  }
  EXPECT_TRUE(arrived);
}

// With no server at all the headless commands say so; the backend option goes anywhere.
TEST_F(ServerTroubleE2E, WithoutAServerTheHeadlessCommandsSaySo) {
#ifndef ORNAVEK_PROGRAM
  GTEST_SKIP() << "the program is not built in this configuration";
#else
  server.Stop();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  };
  const Case cases[] = {
      {{"--list-ports", "--midi-backend", "jack"}, 1, "ornavek: no MIDI server runs"},
      {{"--midi-backend", "jack", "--monitor"}, 1, "ornavek: no MIDI server runs"},
      {{"--monitor", "some port", "--midi-backend", "jack"}, 1, "ornavek: no MIDI server runs"},
      {{"--list-ports", "--midi-backend", "virtual"}, 0, ""},
      {{"--list-ports", "--midi-backend"}, 2, "ornavek: --midi-backend needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> argv = {ORNAVEK_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.begin(), {"env", "-u", "LD_PRELOAD", "sh", "-c", "\"$0\" \"$@\" 2>&1"});  // no preload, as above
    ChildProcess run(argv);
    EXPECT_EQ(run.Wait(kWaitMs), c.code);
    EXPECT_EQ(run.Output().rfind(c.err, 0), 0u) << run.Output();
  }
#endif
}

// kill -9 of the server during a 1 MB Syx Send, on each backend that talks to JACK: the send
// ends at once as Not Finished, and the ports open again once the server is back.
TEST_F(ServerTroubleE2E, AServerKilledDuringASyxSendEndsItOnEachBackend) {
  const Bytes big = Dump(std::size_t{1} << 20, 7);
  for (const char* backend : {"jack", "rtmidi"}) {
    SCOPED_TRACE(backend);
    Use(backend);
    const std::string dumpName = UniqueJackName(std::string("kill-") + backend);
    {
      ChildProcess dump({"jack_midi_dump", dumpName});
      ASSERT_TRUE(WaitForJackPort(dumpName + ":input", kWaitMs));
      ClickOut(dumpName + ":input");
      sysexdumps::Clear();
      sysexdumps::Append(big.data(), big.size());
      monitor::Clear();
      Clock::time_point killedAt;
      std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        server.Kill();
        killedAt = Clock::now();
      });
      ClickSyxSend();
      const auto returned = Clock::now();
      killer.join();
      EXPECT_LT(returned - killedAt, std::chrono::seconds(2)) << "Syx Send did not end with the server";
      ASSERT_TRUE(Pump([] { return NotFinishedCounts().first >= 0; }, 3000))
          << testing::PrintToString(monitor::AllTexts());
      EXPECT_LT(NotFinishedCounts().first, static_cast<long>(big.size()));
      ASSERT_TRUE(Pump([] { return midiio::gOutputHandle == 0; }, 3000));
    }
    ASSERT_TRUE(server.Restart());
    ChildProcess dump({"jack_midi_dump", dumpName});
    ASSERT_TRUE(WaitForJackPort(dumpName + ":input", kWaitMs));
    EXPECT_TRUE(Pump([] { return midiio::gOutputHandle != 0; })) << testing::PrintToString(monitor::AllTexts());
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  }
}

// RtMidi on JACK follows the server's ports as the native backend does: a client started
// later is listed, an open port whose device leaves is let go, and opened again on return.
TEST_F(ServerTroubleE2E, TheRtMidiBackendFollowsJackPortsComingAndGoing) {
  Use("rtmidi");
  const std::string name = UniqueJackName("rt-synth");
  auto synth = std::make_unique<JackMidiReceiver>(name);
  ASSERT_TRUE(synth->Ok());
  const std::string port = synth->PortName();
  ClickOut(port);  // listed without a new listing by hand
  for (int round = 0; round < E2eRepeats(2); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    monitor::Clear();
    synth.reset();
    ASSERT_TRUE(Pump([] { return midiio::gOutputHandle == 0; }, 3000)) << testing::PrintToString(monitor::AllTexts());
    EXPECT_FALSE(LinesStartingWith("MIDI Output Port Gone\t" + port).empty());
    synth = std::make_unique<JackMidiReceiver>(name);
    ASSERT_TRUE(Pump([] { return midiio::gOutputHandle != 0; }, 3000)) << testing::PrintToString(monitor::AllTexts());
    bool arrived = false;
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
      midiio::SendShortMessage(ShortMessageWord(0x90, 64, 90));
      arrived = Pump([&] { return Has(synth->Events(), Bytes{0x90, 64, 90}); }, 2000);
    }
    EXPECT_TRUE(arrived);
  }
}

// Once the program has ended the layer (its exit), nothing of the layer calls it any more.
TEST_F(ServerTroubleE2E, AfterTheEndOfTheLayerNoSystemEventReachesTheProgram) {
  static std::atomic<int> events{0};
  for (const char* backend : {"jack", "rtmidi"}) {
    SCOPED_TRACE(backend);
    Use(backend);
    events = 0;
    midisys::SetSystemCallback([](std::uint32_t) { ++events; });
    {
      JackMidiReceiver first(UniqueJackName(std::string("first-") + backend));
      ASSERT_TRUE(Pump([] { return events > 0; })) << "the callback is heard before the end";
    }
    midisys::EndMidiSystem();
    events = 0;
    JackMidiReceiver later(UniqueJackName(std::string("later-") + backend));
    ASSERT_TRUE(WaitForJackPort(later.PortName(), kWaitMs));
    Pump([] { return false; }, 800);
    EXPECT_EQ(events.load(), 0);
    InstallProgramHooks();
  }
}

}  // namespace

namespace {

// Not a test: the figures of docs/PERFORMANCE.md for the server it runs on (jackd2, or
// PipeWire under tests/pipewire/pipewire_e2e.sh's set-up), printed on standard output.
// Runs only with ORNAVEK_STACK_FIGURES=1.
TEST_F(ServerTroubleE2E, StackFigures) {
  if (getenv("ORNAVEK_STACK_FIGURES") == nullptr) GTEST_SKIP() << "figures only with ORNAVEK_STACK_FIGURES=1";
  Use("jack");
  JackMidiReceiver rx(UniqueJackName("fig-rx"));
  JackMidiSender tx(UniqueJackName("fig-tx"));
  ASSERT_TRUE(rx.Ok() && tx.Ok());
  ClickOut(rx.PortName());
  ClickIn(tx.PortName());
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{16} << 20}) {
    const Bytes dump = Dump(size, 11);
    sysexdumps::Clear();
    sysexdumps::Append(dump.data(), dump.size());
    rx.Clear();
    monitor::Clear();
    const auto start = Clock::now();
    ClickSyxSend();
    const bool whole = rx.WaitForBytes(size, 60000) && rx.Bytes() == dump;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("figure: Syx Send %zu bytes: %s, %.0f ms, xruns %d\n", size, whole ? "byte-identical" : "NOT identical",
                ms, rx.Xruns());
  }
  midiio::gOutputPorts.selected = -1;
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{16} << 20}) {
    const Bytes dump = Dump(size, 12);
    sysexdumps::Clear();
    tx.Send(dump, 4096);
    // Captured in dumps of the input buffer's size: together they are the message.
    auto joined = [] {
      Bytes all;
      for (const auto& part : sysexdumps::Snapshot()) all.insert(all.end(), part->begin(), part->end());
      return all;
    };
    const bool got = Pump([&] { return joined().size() >= dump.size(); }, 60000) && joined() == dump;
    std::printf("figure: received sysex %zu bytes: %s\n", size, got ? "byte-identical" : "NOT identical");
  }
  ClickOut(rx.PortName());
  // The peer writes as a PipeWire client must: PipeWire drops a cycle of more than 32 KiB of
  // MIDI on a port whole (1,365 controllers), before anything reaches the program.
  tx.SetEventsPerCycle(1200);
  for (int count : {1000, 10000, 50000}) {
    Pump([] { return false; }, 500);  // the lines of what came before
    rx.Clear();
    monitor::Clear();
    const int xruns = rx.Xruns();
    for (int i = 0; i < count; ++i)
      tx.Send({static_cast<std::uint8_t>(0xB0 | (i >> 14 & 15)), static_cast<std::uint8_t>(i >> 7 & 127),
               static_cast<std::uint8_t>(i & 127)});
    tx.WaitUntilSent(60000);
    rx.WaitForEvents(static_cast<std::size_t>(count), 20000);
    Pump([&] { return monitor::Count() >= static_cast<std::size_t>(count); }, 20000);
    std::printf("figure: burst of %d controllers: thru %zu, monitor lines %zu, xruns %d\n", count, rx.EventCount(),
                monitor::Count(), rx.Xruns() - xruns);
  }
}

}  // namespace
