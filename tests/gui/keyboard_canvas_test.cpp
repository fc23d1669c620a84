/*
 * Drives the keyboard widget with simulated mouse events and compares its screen pixels, its note
 * label, the monitor lines and the MIDI words that reach a virtual output. Each test starts from a
 * reset program state with a shown canvas; those that need sound call OpenOutput first, and one
 * leaves it out to see the refusal. Painting asked for by other threads or by the note run arrives
 * as work posted to the Qt main thread, so tests of it wait in a loop that processes events.
 */
#include "app/program_state.h"
#include "app/gui/keyboard_canvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "midi_system/virtual_midi.h"
#include "smf/playback.h"
#include "base/selection.h"

namespace {

// An octave is 49 columns wide, so note 60, five octaves up, starts at column 245; the offsets 3
// and 19 lie on its C and its E.
constexpr int kC3Column = 5 * 49 + 3;   // note 60
constexpr int kE3Column = 5 * 49 + 19;  // note 64

// Waits with qWait rather than a plain sleep, so queued work and timers run meanwhile. The
// condition is tested before the clock, so one that already holds succeeds at once.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QTest::qWait(5);
  }
  return true;
}

// 0xBBGGRR as the canvas shows it.
QRgb Shown(std::uint32_t c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Holds the canvas and the number of the virtual output; OpenOutput and SentWords use the same
// number, so the words read back are those of the port opened here.
class KeyboardCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    device = virtualmidi::AddOutputDevice("Virtual Out");
    // What the main window does: posted work runs on the Qt main thread.
    ui::Dialogs().wakeMainThread = [] {
      // A queued call may be made from another thread and runs only when the main thread's event
      // loop turns; without it, keys lit elsewhere would not reach the canvas.
      QMetaObject::invokeMethod(
          qApp, [] { ui::RunPostedWork(); }, Qt::QueuedConnection);
    };
    canvas = std::make_unique<KeyboardCanvas>();
    keyboard::CreateKeyboard();
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
  }
  void TearDown() override {
    canvas.reset();
    // The exchange takes the handle out and leaves 0 in one step, so nobody can pick up the handle
    // once it is being closed.
    if (const midisys::Handle h = midiio::gOutputHandle.exchange(0)) midisys::OutClose(h);
    ui::InstallDefaultSeam();
    ResetProgramState();
  }

  // Opens the device directly instead of through the port list, so no port line gets into the
  // monitor and tests can compare its lines exactly.
  void OpenOutput() {
    midisys::Handle h = 0;
    ASSERT_EQ(midisys::OutOpen(&h, device, nullptr, 0, 0), midisys::kNoError);
    midiio::gOutputHandle = h;
  }

  std::vector<std::uint32_t> SentWords() const {
    std::vector<std::uint32_t> words;
    // The first MIDI byte is the lowest: 90 3C 4D, a note on for 60 with velocity 77, reads
    // 0x4D3C90.
    for (const auto& m : virtualmidi::Sent(device)) words.push_back(m.word);
    return words;
  }

  QImage Screen() const { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // Row 30 lies below the black keys, which end at row 25, so the default height hits white keys
  // only.
  void Move(int x, int y = 30) { QTest::mouseMove(canvas.get(), QPoint(x, y)); }
  void Press(int x, int y = 30) { QTest::mousePress(canvas.get(), Qt::LeftButton, {}, QPoint(x, y)); }
  void Release(int x, int y = 30) { QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, QPoint(x, y)); }

  std::unique_ptr<KeyboardCanvas> canvas;
  std::uint32_t device = 0;
};

TEST_F(KeyboardCanvasTest, IsFixedSizeWithoutFocusAndShowsThePicture) {
  EXPECT_EQ(canvas->size(), QSize(525, 45));
  EXPECT_EQ(canvas->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(canvas->hasMouseTracking());
  const QImage screen = Screen();
  const Image24& picture = keyboard::KeyboardPicture();
  for (int y = 0; y < 42; ++y)
    for (int x = 0; x < 525; ++x) ASSERT_EQ(screen.pixel(x, y), Shown(picture.At(x, y))) << x << "," << y;
  const Image24& strip = smf::ProgressStrip();
  for (int y = 42; y < 45; ++y)
    for (int x = 0; x < 525; ++x) ASSERT_EQ(screen.pixel(x, y), Shown(strip.At(x, y - 42))) << x << "," << y;
}

TEST_F(KeyboardCanvasTest, ShowsTheProgressStripUnderTheKeyboard) {
  // Half of 525 columns is 262.5, cut to 262: columns 0 to 261 are red and 262 is the first black
  // one.
  smf::DrawPlaybackProgress(100, 50, false);
  QImage screen = Screen();
  for (int y = 42; y < 45; ++y) {
    EXPECT_EQ(screen.pixel(0, y), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(261, y), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(262, y), qRgb(0, 0, 0));
    EXPECT_EQ(screen.pixel(524, y), qRgb(0, 0, 0));
  }
  EXPECT_EQ(screen.pixel(262, 41), qRgb(0, 0, 0)) << "the keyboard's frame above stays";
  smf::DrawPlaybackProgress(0, 0, true);
  EXPECT_EQ(Screen().pixel(100, 43), qRgb(212, 208, 200));
}

TEST_F(KeyboardCanvasTest, HoverOverColumn10NamesCSharpMinus2) {
  Move(10, 20);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "1 = C#-2");
  const QImage screen = Screen();
  EXPECT_EQ(screen.pixel(7, 10), qRgb(255, 255, 255)) << "the black key is shown inverted";
  EXPECT_EQ(screen.pixel(4, 10), qRgb(0, 0, 0));
  Move(11, 20);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "2 = D-2");
}

TEST_F(KeyboardCanvasTest, PressAndReleaseSendOneNoteOnAndOneNoteOff) {
  OpenOutput();
  gNotes.velocity = 77;
  Move(kC3Column);
  Press(kC3Column);
  Release(kC3Column);
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x4D3C90, 0x003C80}));
  EXPECT_EQ(monitor::AllTexts(), (std::vector<std::string>{"Channel\t0\tNote On   \t60\tVelocity\t77",
                                                           "Channel\t0\tNote Of   \t60\tVelocity\t0"}));
}

// The note off belongs to the key that was pressed, not to the one under the pointer at release;
// otherwise C3 would go on sounding. The label goes back to C3 with it.
TEST_F(KeyboardCanvasTest, DragFromC3ToE3EndsWithTheNoteOffOfC3) {
  OpenOutput();
  Move(kC3Column);
  Press(kC3Column);
  Move(kC3Column + 9);
  Move(kE3Column);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "64 = E3");
  Release(kE3Column);
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A3C90, 0x003C80}));
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "60 = C3");
}

// Qt reports the second press of a double click as an event of its own kind. The canvas has to
// sound a note for that one too, or the second release would have no note on before it.
TEST_F(KeyboardCanvasTest, DoubleClickPairsEveryReleaseWithAPress) {
  OpenOutput();
  Move(kC3Column);
  // Through the window system, as a real double click arrives.
  QTest::mouseDClick(canvas->windowHandle(), Qt::LeftButton, {}, QPoint(kC3Column, 30));
  EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x5A3C90, 0x003C80, 0x5A3C90, 0x003C80}));
  EXPECT_EQ(keyboard::gSoundingFlag.load(), 0);
}

TEST_F(KeyboardCanvasTest, WithoutOutputTwoLinesEndInNoOutputSet) {
  Move(kC3Column);
  Press(kC3Column);
  Release(kC3Column);
  const auto lines = monitor::AllTexts();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_TRUE(line.ends_with("\tNo Output Set")) << line;
  EXPECT_TRUE(SentWords().empty());
}

TEST_F(KeyboardCanvasTest, PlayNotesSends128PairsInOrderAndKeepsPainting) {
  OpenOutput();
  gNotes.noteDuration = 2;
  // Only starts the run: the notes follow while WaitFor processes events, which is why the clicks
  // below fall within it.
  keyboard::PlayNotes();
  ASSERT_TRUE(keyboard::PlayNotesRunning());
  EXPECT_TRUE(keyboard::gKeyboardShown.inputBlocked);
  // Clicks during the run are dropped.
  Move(kE3Column);
  Press(kE3Column);
  Release(kE3Column);
  ASSERT_TRUE(WaitFor([] { return !keyboard::PlayNotesRunning(); }, 10000));
  EXPECT_FALSE(keyboard::gKeyboardShown.inputBlocked);
  const auto words = SentWords();
  ASSERT_EQ(words.size(), 256u);
  for (std::uint32_t i = 0; i < 128; ++i) {
    // The note number is the second byte, hence i * 256: for i = 60 the words are 0x5A3C90 and
    // 0x003C80. The exact total of 256 also shows that the dropped click sent nothing.
    EXPECT_EQ(words[2 * i], 0x5A0090 + i * 256) << i;
    EXPECT_EQ(words[2 * i + 1], 0x000080 + i * 256) << i;
  }
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "127 = G8");
  EXPECT_EQ(monitor::Count(), 0u);
  // The last key stays marked on screen: G8's face shifted one column left.
  EXPECT_EQ(Screen().pixel(524, 30), qRgb(0, 0, 0));
  EXPECT_EQ(Screen().pixel(523, 30), qRgb(0, 0, 0));
  EXPECT_EQ(Screen().pixel(522, 30), qRgb(255, 255, 255));
}

TEST_F(KeyboardCanvasTest, KeysLitFromAnotherThreadReachTheScreen) {
  // The key is lit off the main thread, where widgets must not be touched, so the picture changes
  // on screen only after the posted work has run.
  std::thread input([] { keyboard::LightKey(0, 61, kLightToggle); });
  input.join();
  // C#3: key offset 5 * 49 + 4 = 249; the box covers columns 249 to 255, rows 1 to 25.
  ASSERT_TRUE(WaitFor([this] { return Screen().pixel(252, 10) == qRgb(255, 255, 255); }, 2000));
  EXPECT_EQ(Screen().pixel(249, 10), qRgb(0, 0, 0));
}

}  // namespace
