// The audition after a voice selection, played on the 1 ms timer through the RtMidi backend
// into a JACK client on a private JACK server: the internal pattern whole and on time, a
// second selection starting it again, and an audition file without its program changes on
// the output channel. Driven by the voice-list window's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_state.h"
#include "app/voice_window.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "midi_system/midi_system.h"
#include "support/jack_midi_receiver.h"
#include "support/jack_server.h"
#include "support/scripted_seam.h"
#include "support/smf_writer.h"
#include "support/waiting.h"
#include "voices/voice_sender.h"

namespace {

using namespace testwait;

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// A run spoilt by a cycle JACK's dummy driver missed (an xrun) or by a tick the timer thread
// came to late (both on a busy machine) is run again, up to this many times; a run that
// goes wrong without either fails.
constexpr int kRetries = 20;

Bytes BytesOf(const smf::TimedMidiEvent& e) {
  const int kind = e.status & 0xF0;
  if (kind == 0xC0 || kind == 0xD0) return {e.status, e.data1};
  return {e.status, e.data1, e.data2};
}

Messages Pattern() {
  Messages pattern;
  for (const smf::TimedMidiEvent& e : voices::gAuditionEvents) pattern.push_back(BytesOf(e));
  return pattern;
}

// What the output's reset sends: sustain off and all notes off on every channel.
Messages ResetMessages() {
  Messages reset;
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    reset.push_back({static_cast<std::uint8_t>(0xB0 | channel), 64, 0});
    reset.push_back({static_cast<std::uint8_t>(0xB0 | channel), 123, 0});
  }
  return reset;
}

Messages Slice(const Messages& all, std::size_t from, std::size_t count) {
  from = std::min(from, all.size());
  count = std::min(count, all.size() - from);
  return Messages(all.begin() + static_cast<std::ptrdiff_t>(from),
                  all.begin() + static_cast<std::ptrdiff_t>(from + count));
}

struct VoiceSenderE2E : ::testing::Test {
  JackServer server{256};
  ScriptedSeam seam;
  std::string dir;
  std::unique_ptr<JackMidiReceiver> rx;

  void SetUp() override {
    ASSERT_TRUE(server.Running());
    std::string pattern = (std::filesystem::temp_directory_path() / "ornavek-voice-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    ResetProgramState();  // also selects the virtual backend
    ASSERT_TRUE(midisys::SelectBackend("rtmidi"));
    rx = std::make_unique<JackMidiReceiver>(UniqueJackName("voice-rx"));
    ASSERT_TRUE(rx->Ok());

    // The backend may still be letting go of the previous test's server: list again until
    // the new one's port shows, as the window's lists follow the system.
    int device = -1;
    WaitUntil(
        [&] {
          midiio::ListOutputPorts(midiio::gOutputPorts);
          for (std::size_t i = 0; i < midiio::gOutputPorts.items.size(); ++i)
            if (midiio::gOutputPorts.items[i].find(rx->PortName()) != std::string::npos) device = static_cast<int>(i);
          return device >= 0;
        },
        3000);
    ASSERT_GE(device, 0) << "the receiver's port " << rx->PortName()
                         << " is not among the output ports: " << testing::PrintToString(midiio::gOutputPorts.items);
    midiio::gOutputPorts.selected = device;
    midiio::OpenOutputPort(device);
    ASSERT_NE(midiio::gOutputHandle.load(), 0u);

    std::ofstream(dir + "Synth.txt", std::ios::binary)
        << "ORNAVEK DATA\r\n\r\n[PRG VOICES]\r\n0;Grand;\r\n1;Bright;\r\n";
    OpenVoiceListFile(dir + "Synth.txt");
    ASSERT_EQ(gVoice.listMode, VoiceWindowState::kVoiceMode);
    gSettings.SetText(SettingsText::MidiDirectory, dir);
  }
  void TearDown() override {
    voices::StopAudition();
    // The last long send may still be under way: a port left open would keep the RtMidi
    // backend from the next test's server.
    WaitUntil(
        [] {
          if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
          return midiio::gOutputHandle == 0;
        },
        3000);
    EXPECT_EQ(midiio::gOutputHandle.load(), 0u) << "the output port did not close";
    midisys::SelectBackend("virtual");
    rx.reset();
    ResetProgramState();
    SetProgramDirectory("");
    std::filesystem::remove_all(dir);
  }

  Messages Received() { return rx->Events(); }
  std::vector<std::int64_t> Times() {
    std::vector<std::int64_t> times;
    for (std::uint64_t frame : rx->Frames()) times.push_back(static_cast<std::int64_t>(frame));
    return times;
  }
  // What came, for a failure message.
  std::string Output() {
    std::ostringstream out;
    for (const Bytes& m : Received()) {
      for (std::uint8_t b : m) out << std::hex << int(b) << ' ';
      out << '\n';
    }
    return out.str();
  }
  // Marks the start of a run; Spoilt tells whether a missed cycle or a late tick came since.
  void StartRun() {
    xruns_ = rx->Xruns();
    lateTicks_ = midisys::TimerLateTicks();
  }
  bool Spoilt() const { return rx->Xruns() != xruns_ || midisys::TimerLateTicks() != lateTicks_; }
  // Waits until the audition has ended and `count` messages have come after `from`.
  bool WaitForEnd(std::size_t from, std::size_t count, int timeoutMs) {
    WaitUntil([] { return gPlaybackTimerId.load() == 0; }, timeoutMs);
    return WaitUntil([&] { return Received().size() >= from + count; }, 3000);
  }
  void CheckTheAuditionMenu(bool checked) { EXPECT_EQ(gVoice.auditioning, checked); }

 private:
  int xruns_ = 0;
  std::uint64_t lateTicks_ = 0;
};

TEST_F(VoiceSenderE2E, TheInternalPatternArrivesWholeWithItsNoteAndChordTiming) {
  RunVoiceMenuCommand(voicemenu::kAuditioning);  // the file dialog is cancelled
  CheckTheAuditionMenu(true);
  ASSERT_EQ(voices::gAuditionEvents.size(), 36u);
  const Messages pattern = Pattern();
  const double tolerance = server.PeriodMs() + 2.0;

  std::string failure;
  double worst = 0;
  for (int retries = 0;; ++retries) {
    StartRun();
    const std::size_t before = Received().size();
    ClickVoiceListItem(0);
    ASSERT_TRUE(voices::AuditionRunning());
    WaitForEnd(before, 1 + pattern.size(), 10000);
    const Messages got = Received();
    const std::vector<std::int64_t> frames = Times();
    std::ostringstream problems;
    if (Slice(got, before, 1) != Messages{{0xC0, 0x00}}) problems << "no program change first; ";
    if (Slice(got, before + 1, pattern.size()) != pattern) problems << "the pattern is not whole; ";
    worst = 0;
    if (problems.str().empty()) {
      // Each gap between two events against the list's (jitter included). Gaps rather than
      // times from the start: a cycle the dummy driver misses then spoils one gap, not all.
      for (std::size_t i = 1; i < pattern.size(); ++i) {
        const double gotMs = static_cast<double>(frames[before + 1 + i] - frames[before + i]) * 1000.0 / 48000.0;
        const double wantMs = voices::gAuditionEvents[i].time - voices::gAuditionEvents[i - 1].time;
        worst = std::max(worst, std::abs(gotMs - wantMs));
        if (std::abs(gotMs - wantMs) > tolerance)
          problems << "events " << i - 1 << " to " << i << ": " << gotMs << " ms, due " << wantMs << " ms; ";
      }
    }
    failure = problems.str();
    if (failure.empty() || !Spoilt() || retries == kRetries) break;
    RecordProperty("retries", retries + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(failure.empty()) << failure << "\n" << Output();
  RecordProperty("worst_deviation_us", static_cast<int>(worst * 1000));
}

TEST_F(VoiceSenderE2E, ASecondVoiceWhileTheAuditionPlaysSilencesAndStartsAgain) {
  RunVoiceMenuCommand(voicemenu::kAuditioning);
  const Messages pattern = Pattern();
  std::string failure;
  for (int retries = 0;; ++retries) {
    StartRun();
    const std::size_t before = Received().size();
    ClickVoiceListItem(0);
    // Into the first chord: the nine scale notes (18 events) have come.
    ASSERT_TRUE(WaitUntil([&] { return Received().size() >= before + 1 + 19; }, 5000)) << Output();
    const std::uint32_t first = gPlaybackTimerId.load();
    ClickVoiceListItem(1);
    EXPECT_NE(gPlaybackTimerId.load(), first);
    const Messages reset = ResetMessages();
    // The first run's part, the second voice, the reset, the whole pattern.
    WaitForEnd(before, 1 + 19 + 1 + reset.size() + pattern.size(), 10000);
    // The first run may have played more than 19 events, so the count alone can be reached
    // with the pattern's last event still on its way (it leaves a period after its moment).
    WaitUntil([&] { return Received().size() > before && Received().back() == pattern.back(); }, 3000);
    const Messages got = Slice(Received(), before, 1000);
    std::ostringstream problems;
    const auto second = std::find(got.begin() + 1, got.end(), Bytes{0xC0, 0x01});
    if (got.empty() || got[0] != Bytes{0xC0, 0x00} || second == got.end()) {
      problems << "the two program changes are missing; ";
    } else {
      const auto played = static_cast<std::size_t>(second - got.begin()) - 1;
      if (played < 19 || Slice(got, 1, played) != Slice(pattern, 0, played)) problems << "the first run is cut; ";
      const std::size_t at = played + 2;
      if (Slice(got, at, reset.size()) != reset) problems << "the output was not silenced; ";
      if (Slice(got, at + reset.size(), 1000) != pattern) problems << "the pattern did not start again whole; ";
    }
    failure = problems.str();
    if (failure.empty() || !Spoilt() || retries == kRetries) break;
    RecordProperty("retries", retries + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(failure.empty()) << failure << "\n" << Output();
}

TEST_F(VoiceSenderE2E, AnAuditionFilesProgramChangesOnTheOutputChannelStayUnsent) {
  // One tick is 1 ms (500 ticks per quarter note at 120 beats per minute).
  smfw::Track t;
  t.Event(0, {0xC0, 0x33})
      .Event(0, {0xC1, 0x22})
      .Event(0, {0x90, 0x3C, 0x64})
      .Event(10, {0xB0, 0x07, 0x50})
      .Event(10, {0x80, 0x3C, 0x00})
      .Event(0, {0xC0, 0x34})
      .Event(10, {0x91, 0x40, 0x64})
      .Event(10, {0x81, 0x40, 0x00})
      .End();
  const std::string path = dir + "audition.mid";
  ASSERT_TRUE(smfw::WriteFile(path, smfw::File(0, 500, {t})));
  seam.fileAnswers = {path};
  RunVoiceMenuCommand(voicemenu::kAuditioning);
  ASSERT_EQ(voices::gAuditionEvents.size(), 8u);
  EXPECT_EQ(gSettings.Text(SettingsText::AuditionFile), path);

  const Messages want = {{0xC0, 0x00},       {0xC1, 0x22},       {0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x50},
                         {0x80, 0x3C, 0x00}, {0x91, 0x40, 0x64}, {0x81, 0x40, 0x00}};
  std::string failure;
  for (int retries = 0;; ++retries) {
    StartRun();
    const std::size_t before = Received().size();
    ClickVoiceListItem(0);
    WaitForEnd(before, want.size(), 5000);
    // A little longer: nothing may follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Messages got = Slice(Received(), before, 1000);
    failure = got == want ? std::string() : "not the expected messages";
    if (failure.empty() || !Spoilt() || retries == kRetries) break;
    RecordProperty("retries", retries + 1);
  }
  EXPECT_TRUE(failure.empty()) << failure << "\n" << Output();
}

}  // namespace
