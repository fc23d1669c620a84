/*
 * Drives the on-screen keyboard with canvas events and checks three results together: the words
 * that reach a virtual output, the lines in the monitor list, and the painted picture with its
 * note label. Mouse tests go through HandleKeyboardCanvasEvent, while the Play Notes tests step
 * the run by calling PlayNotesTick themselves. The program state is global, so the fixture resets
 * it around each test. An output is open only where a test calls OpenOutput; otherwise the lines
 * end in "No Output Set". The last tests request key lights from other threads, which are painted
 * once the main thread runs its posted work or handles a pointer event.
 */
#include "app/program_state.h"
#include "keyboard/keyboard_play.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks.h"
#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "keyboard/figure_engine.h"
#include "midi_system/midi_backend.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "midi_system/virtual_midi.h"
#include "base/selection.h"

using namespace keyboard;

namespace {

// An octave is 49 columns wide, so octave 5 starts at column 245. Column 248 lies in the zone of C
// (0 to 6), giving 12 * 5 + 0 = 60.
constexpr int kC3Column = 5 * 49 + 3;   // note 60
// Column 19 of the octave lies in the zone of E (18 to 20), giving 12 * 5 + 4 = 64.
constexpr int kE3Column = 5 * 49 + 19;  // note 64

class KeyboardPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    CreateKeyboard();
    // This only registers the device. The output handle stays 0 until OpenOutput.
    device = virtualmidi::AddOutputDevice("Virtual Out");
  }
  void TearDown() override {
    // exchange takes the handle and leaves 0 in one step, so the port is closed once and no stale
    // handle stays behind.
    if (const midisys::Handle h = midiio::gOutputHandle.exchange(0)) midisys::OutClose(h);
    // The callbacks may capture locals of the finished test by reference, so they are dropped
    // here.
    SetSelectionResender({});
    SetNoteRunTimer({});
    ResetProgramState();
  }

  // A failed ASSERT leaves only this helper, so the calling test would go on without an output.
  void OpenOutput() {
    midisys::Handle h = 0;
    ASSERT_EQ(midisys::OutOpen(&h, device, nullptr, 0, 0), midisys::kNoError);
    midiio::gOutputHandle = h;
  }

  // A word holds the status in its low byte, then the note, then the velocity. 0x4D3C93 is a Note
  // On (0x9) on channel value 3, note 0x3C = 60, velocity 0x4D = 77.
  std::vector<std::uint32_t> SentWords() const {
    std::vector<std::uint32_t> words;
    for (const auto& m : virtualmidi::Sent(device)) words.push_back(m.word);
    return words;
  }

  static std::vector<std::string> Lines() { return monitor::AllTexts(); }

  // Row 30 lies below the black keys but inside the figure, whose last row is 42.
  static void Event(CanvasEventType type, int x, int y = 30, bool held = false) {
    HandleKeyboardCanvasEvent(type, x, y, held);
  }
  static void Click(int x) {
    Event(CanvasEventType::Move, x);
    Event(CanvasEventType::LeftPress, x, 30, true);
    Event(CanvasEventType::LeftRelease, x);
  }

  static const Image24& Picture() { return *PictureOf(KindAt(0).picture); }

  std::uint32_t device = 0;
};

TEST_F(KeyboardPlayTest, PressAndReleaseSendOneNoteOnAndOneNoteOff) {
  OpenOutput();
  gNotes.outputChannel = 3;
  gNotes.velocity = 77;
  Click(kC3Column);
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x4D3C93, 0x003C83}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Channel\t3\tNote On   \t60\tVelocity\t77",
                                               "Channel\t3\tNote Of   \t60\tVelocity\t0"}));
  // The selection is on the newest line, the second of two.
  EXPECT_EQ(monitor::Selected(), 1);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "60 = C3");
  EXPECT_EQ(gSelectionBytes[1].load(), 60);
  EXPECT_EQ(gSoundingFlag.load(), 0);
}

TEST_F(KeyboardPlayTest, DragFromC3ToE3StillEndsWithTheNoteOffOfC3) {
  OpenOutput();
  Event(CanvasEventType::Move, kC3Column);
  Event(CanvasEventType::LeftPress, kC3Column, 30, true);
  // Column 256 is column 11 of the octave, so the drag passes over D3 on its way to E3.
  Event(CanvasEventType::Move, kC3Column + 8, 30, true);
  Event(CanvasEventType::Move, kE3Column, 30, true);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "64 = E3") << "the label follows the drag";
  EXPECT_EQ(SentWords().size(), 1u) << "a drag sends nothing";
  Event(CanvasEventType::LeftRelease, kE3Column);
  // The release ends the pressed note 60, not the 64 under the pointer, and the label returns to
  // it. 0x5A is the velocity 90 in force when a test sets none.
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A3C90, 0x003C80}));
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "60 = C3");
}

TEST_F(KeyboardPlayTest, APressOrReleaseLostToPlaybackLeavesNoStuckNote) {
  OpenOutput();
  // The press falls into a playing file; its release comes after the file stopped.
  gPlaybackTimerId = 7;
  Event(CanvasEventType::LeftPress, kC3Column, 30, true);
  gPlaybackTimerId = 0;
  // The ignored press left no sounding note, so this release has nothing to end.
  Event(CanvasEventType::LeftRelease, kC3Column);
  EXPECT_TRUE(SentWords().empty());
  // A handled press whose release falls into a playback: the next press ends that note first.
  Event(CanvasEventType::LeftPress, kC3Column, 30, true);
  gPlaybackTimerId = 7;
  Event(CanvasEventType::LeftRelease, kC3Column);
  gPlaybackTimerId = 0;
  Click(kE3Column);
  // The second word is the late Note Off of C3. It is sent by the press on E3, because the
  // sounding note was still recorded when its own release was ignored.
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A3C90, 0x003C80, 0x5A4090, 0x004080}));
  EXPECT_EQ(gSoundingFlag.load(), 0);
}

TEST_F(KeyboardPlayTest, DragOutsideTheCanvasKeepsThePressedNote) {
  OpenOutput();
  Event(CanvasEventType::Move, kC3Column);
  Event(CanvasEventType::LeftPress, kC3Column, 30, true);
  // Outside the figure no new note is found, so both the label and the release keep 60.
  Event(CanvasEventType::Move, -40, 80, true);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "60 = C3");
  Event(CanvasEventType::LeftRelease, -40, 80);
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A3C90, 0x003C80}));
}

TEST_F(KeyboardPlayTest, WithoutOutputTwoLinesEndInNoOutputSet) {
  gNotes.velocity = 100;
  Click(kC3Column);
  EXPECT_TRUE(SentWords().empty());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Channel\t0\tNote On   \t60\tVelocity\t100\tNo Output Set",
                                               "Channel\t0\tNote Of   \t60\tVelocity\t0\tNo Output Set"}));
}

// The keyboard sends nothing itself: every note goes to gHooks, and the hook's answer (an
// output took it or not) alone decides whether the line says "No Output Set".
TEST_F(KeyboardPlayTest, NotesLeaveThroughTheHookWhoseAnswerMarksTheLine) {
  // Static variables can be used by the hook's lambda without a capture. They outlive the test, so
  // each round sets them afresh.
  static std::vector<std::uint32_t> handed;
  static bool taken;
  gHooks.sendNote = [](const midi::Message& message) {
    handed.push_back(message.Word());
    return taken;
  };
  OpenOutput();
  gNotes.velocity = 100;
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    handed.clear();
    taken = answer;
    monitor::Clear();
    Click(kC3Column);
    EXPECT_TRUE(SentWords().empty()) << "nothing reaches the port past the hook";
    EXPECT_EQ(handed, (std::vector<std::uint32_t>{0x643C90, 0x003C80}));
    const std::string tail = answer ? "" : "\tNo Output Set";
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Channel\t0\tNote On   \t60\tVelocity\t100" + tail,
                                                 "Channel\t0\tNote Of   \t60\tVelocity\t0" + tail}));
  }
}

TEST_F(KeyboardPlayTest, PressOverNoFigureSoundsTheLastNoteFound) {
  OpenOutput();
  Event(CanvasEventType::LeftPress, 100, 44, true);  // never over the keyboard yet: note 0
  Event(CanvasEventType::LeftRelease, 100, 44);
  Event(CanvasEventType::Move, kE3Column, 10);
  // Row 43 is just past the figure's last row, so the note stays at the 64 found in row 10.
  Event(CanvasEventType::Move, kE3Column, 43);
  Event(CanvasEventType::LeftPress, kE3Column, 43, true);
  Event(CanvasEventType::LeftRelease, kE3Column, 43);
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A0090, 0x000080, 0x5A4090, 0x004080}));
}

TEST_F(KeyboardPlayTest, EveryEventIsIgnoredWhileAFilePlays) {
  OpenOutput();
  Event(CanvasEventType::Move, 100);
  // This must be a copy, because KeyboardPicture returns the live canvas that later events would
  // change.
  const Image24 before = KeyboardPicture();
  const std::string label = keyboard::gKeyboardShown.noteLabel;
  gPlaybackTimerId = 7;
  Event(CanvasEventType::Move, kC3Column);
  Event(CanvasEventType::LeftPress, kC3Column, 30, true);
  Event(CanvasEventType::LeftRelease, kC3Column);
  EXPECT_EQ(KeyboardPicture().pixels, before.pixels);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, label);
  EXPECT_TRUE(SentWords().empty());
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_EQ(gSoundingFlag.load(), 0);
}

// Playback and audition share the timer id; only a playing file takes the keyboard.
TEST_F(KeyboardPlayTest, OnlyAPlayingFileTakesTheKeyboardNotTheAudition) {
  struct Case {
    const char* what;
    std::uint32_t playbackId;
    std::uint32_t auditionId;
    bool sounds;
  };
  // A file counts as playing when the playback id is set and differs from the audition id: 7 and 7
  // is the audition, 8 and 7 is a file.
  const Case cases[] = {
      {"nothing plays", 0, 0, true},
      {"the audition plays", 7, 7, true},
      {"a file plays", 7, 0, false},
      {"a file plays after an audition ended", 8, 7, false},
  };
  OpenOutput();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    virtualmidi::ClearSent();
    gPlaybackTimerId = c.playbackId;
    gAuditionTimerId = c.auditionId;
    EXPECT_EQ(FilePlaybackRunning(), !c.sounds);
    Click(kC3Column);
    EXPECT_EQ(SentWords().size(), c.sounds ? 2u : 0u);
  }
  gPlaybackTimerId = 0;
  gAuditionTimerId = 0;
}

TEST_F(KeyboardPlayTest, ReopenedOutputClearsTheSoundingFlag) {
  OpenOutput();
  Event(CanvasEventType::Move, kC3Column);
  Event(CanvasEventType::LeftPress, kC3Column, 30, true);
  gSoundingFlag = 0;  // what opening an output port does
  Event(CanvasEventType::LeftRelease, kC3Column);
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A3C90})) << "the release has no note to end";
  Click(kC3Column);
  // With the flag cleared, the next press sends no Note Off first, unlike after a release lost to
  // playback.
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A3C90, 0x5A3C90, 0x003C80}))
      << "the next press sends a Note On";
}

TEST_F(KeyboardPlayTest, NoteVariableSelectionIsSentBeforeThePressedNote) {
  OpenOutput();
  std::vector<int> seen;
  // 99 is a count this test cannot reach, so the later check fails if the callback did not run.
  std::size_t sentBefore = 99;
  SetSelectionResender([&] {
    seen.push_back(gSelectionBytes[1].load());
    sentBefore = SentWords().size();
    LightKey(0, gSelectionBytes[1].load(), kLightMark);
  });
  Click(kE3Column);
  EXPECT_TRUE(seen.empty()) << "only a selection of kind 40 is sent";
  gSelectionKind = 40;
  Click(kC3Column);
  EXPECT_EQ(seen, std::vector<int>{60});
  // The first click sent two words, so the callback ran before the second click's Note On. By then
  // the selection byte already held the new note 60.
  EXPECT_EQ(sentBefore, 2u);
  EXPECT_EQ(SentWords().size(), 4u);
}

// Records the start and stop requests of a run without ever firing; the test makes the ticks
// itself.
struct RunTimer {
  std::vector<int> starts;
  int stops = 0;
};

TEST_F(KeyboardPlayTest, PlayNotesSends128PairsOneTickApart) {
  OpenOutput();
  RunTimer timer;
  SetNoteRunTimer({[&](int ms) { timer.starts.push_back(ms); }, [&] { ++timer.stops; }});
  gNotes.outputChannel = 2;
  PlayNotes();
  ASSERT_TRUE(PlayNotesRunning());
  EXPECT_TRUE(keyboard::gKeyboardShown.inputBlocked);
  EXPECT_EQ(timer.starts, std::vector<int>{100});
  for (int i = 0; i < 128; ++i) {
    // PlayNotes sends the first Note On at once, and each tick adds a Note Off and the next Note
    // On, so 2 * i + 1 words are out before tick i. The last tick adds only a Note Off, which
    // makes 256.
    ASSERT_EQ(SentWords().size(), std::size_t(2 * i + 1)) << "step " << i;
    // Note 64 is already sounding here, so the new velocity first shows in note 65.
    if (i == 64) gNotes.velocity = 11;  // read at every step
    PlayNotesTick();
    // The label names the note that this tick ended, not the one it started.
    ASSERT_EQ(keyboard::gKeyboardShown.noteLabel, NoteLabelText(i));
  }
  EXPECT_FALSE(PlayNotesRunning());
  EXPECT_FALSE(keyboard::gKeyboardShown.inputBlocked);
  EXPECT_EQ(timer.stops, 1);
  const auto words = SentWords();
  ASSERT_EQ(words.size(), 256u);
  for (std::uint32_t i = 0; i < 128; ++i) {
    const std::uint32_t velocity = i <= 64 ? 90 : 11;
    // The sum builds the packed word: for i = 1 it is 0x5A0192, note 1 at velocity 90 on channel
    // value 2.
    EXPECT_EQ(words[2 * i], 0x92 + i * 256 + velocity * 65536) << i;
    EXPECT_EQ(words[2 * i + 1], 0x82 + i * 256) << i;
  }
  EXPECT_EQ(monitor::Count(), 0u);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "127 = G8");
  // Only G8 is marked: its strip shifted one column left, everything else the picture.
  const Image24& canvas = KeyboardPicture();
  for (int y = 0; y < 42; ++y)
    for (int x = 0; x < 525; ++x) {
      // Column 524 would copy from 525, which lies outside the picture and counts as black.
      const std::uint32_t want = (x >= 519 && x <= 524) ? (x + 1 < 525 ? Picture().At(x + 1, y) : kKeyBlack)
                                                        : Picture().At(x, y);
      ASSERT_EQ(canvas.At(x, y), want) << x << "," << y;
    }
  PlayNotesTick();
  EXPECT_EQ(SentWords().size(), 256u) << "a tick after the run does nothing";
}

// The program clock, driven by the test: the main thread's timer ticks late by varying amounts.
std::atomic<std::int64_t> gClockNs{0};
std::int64_t ClockNs() { return gClockNs.load(); }
// Returning at once means that time moves only when the test sets gClockNs.
void NoSleep(std::int64_t) {}
constexpr midisys::TimerClock kTestClock{ClockNs, NoSleep};

TEST_F(KeyboardPlayTest, PlayNotesStepsCarryTheRunsMomentsNotTheTicks) {
  OpenOutput();
  midisys::SetTimerClock(&kTestClock);
  // The destructor puts the normal clock back even when an ASSERT leaves the test early.
  struct Restore {
    ~Restore() { midisys::SetTimerClock(nullptr); }
  } restore;
  constexpr std::int64_t kStart = 7'000'000'000;
  gClockNs = kStart;
  PlayNotes();
  for (int i = 0; i < 128; ++i) {
    // The remainder runs from 0 to 39, so a tick is 0 to 3.9 ms late in a repeatable pattern: tick
    // 0 is on time, tick 1 is 3.9 ms late, tick 2 is 3.8 ms late.
    gClockNs = kStart + std::int64_t{i + 1} * 100'000'000 + (i * 7919 % 40) * 100'000;  // up to 4 ms late
    PlayNotesTick();
  }
  const auto sent = virtualmidi::Sent(device);
  ASSERT_EQ(sent.size(), 256u);
  for (std::size_t k = 0; k < sent.size(); ++k) {
    // Note On of step k/2 at its step, its Note Off at the next one.
    const std::uint64_t step = (k + 1) / 2;
    EXPECT_EQ(sent[k].dueUs, static_cast<std::uint64_t>(kStart / 1000) + step * 100'000) << k;
  }
}

TEST_F(KeyboardPlayTest, PlayNotesWithoutOutputWrites256Lines) {
  PlayNotes();
  EXPECT_FALSE(PlayNotesRunning()) << "Play Notes needs an output port";
  gNotes.velocity = 64;
  PlayNotesWithoutOutput();
  ASSERT_TRUE(PlayNotesRunning());
  PlayNotesWithoutOutput();  // a second start while running is ignored
  while (PlayNotesRunning()) PlayNotesTick();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 256u);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(lines[2 * i], "Channel\t0\tNote On   \t" + std::to_string(i) + "\tVelocity\t64\tNo Output Set");
    // This run ends a note with a Note On at velocity 0, which MIDI treats as a Note Off, so the
    // line differs from the one a mouse release writes.
    EXPECT_EQ(lines[2 * i + 1], "Channel\t0\tNote On   \t" + std::to_string(i) + "\tVelocity\t0\tNo Output Set");
  }
  EXPECT_EQ(monitor::Selected(), 255);
  EXPECT_TRUE(SentWords().empty());
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "127 = G8");
}

TEST_F(KeyboardPlayTest, LightRequestsFromOtherThreadsArePaintedOnTheMainThreadInOrder) {
  std::thread input([] {
    LightKey(0, 60, kLightToggle);
    LightKey(0, 61, kLightToggle);
    // The second toggle of 60 cancels the first, so only 61 is lit once the requests are painted.
    LightKey(0, 60, kLightToggle);
  });
  input.join();
  EXPECT_EQ(KeyboardPicture().pixels, Picture().pixels) << "nothing drawn off the main thread";
  ui::RunPostedWork();
  const Image24 only61 = KeyboardPicture();
  LightKey(0, 61, kLightToggle);
  EXPECT_EQ(KeyboardPicture().pixels, Picture().pixels);
  LightKey(0, 61, kLightToggle);
  EXPECT_EQ(KeyboardPicture().pixels, only61.pixels);

  // Many threads toggling pairs: every pair cancels, whatever the interleaving.
  LightKey(0, 5, kLightMark);
  const Image24 marked = KeyboardPicture();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // The threads start 31 notes apart and overlap, so several may toggle the same key. The
        // remainder keeps the note within 0 to 127.
        LightKey(0, (t * 31 + i) % 128, kLightToggle);
        LightKey(0, (t * 31 + i) % 128, kLightToggle);
      }
    });
  // Painting while the threads still add requests exercises both sides at once; the call after the
  // joins paints what is left.
  for (int i = 0; i < 50; ++i) ui::RunPostedWork();
  for (auto& t : threads) t.join();
  ui::RunPostedWork();
  EXPECT_EQ(KeyboardPicture().pixels, marked.pixels);
}

TEST_F(KeyboardPlayTest, PointerEventPaintsWaitingLightRequestsFirst) {
  std::thread input([] { LightKey(0, 90, kLightMark); });
  input.join();
  Event(CanvasEventType::Move, kC3Column);
  // The pointer's restore came after the mark, so only C3 is highlighted.
  Image24 want = Picture();
  // The highlight of C3 XORs columns 247 to 252 of the picture onto columns 246 to 251, one column
  // to the left.
  want.Blit(Picture(), 5 * 49 + 2, 0, 6, 42, 5 * 49 + 1, 0, RasterOp::Xor);
  EXPECT_EQ(KeyboardPicture().pixels, want.pixels);
  // The event painted the waiting request but left its posted work in the queue, so one item still
  // runs.
  EXPECT_EQ(ui::RunPostedWork(), 1);
  EXPECT_EQ(KeyboardPicture().pixels, want.pixels) << "the posted drain finds nothing left";
}

}  // namespace
