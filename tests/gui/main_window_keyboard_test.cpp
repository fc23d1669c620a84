// The keyboard inside the real main window: keys lit by incoming notes (from another thread)
// and by the pointer show at the canvas's place, next to the note label.
//
// With ORNAVEK_SCREENSHOT=FILE.png the window is also saved there, e.g. under Xvfb:
//   ORNAVEK_SCREENSHOT=build/keyboard.png QT_QPA_PLATFORM=xcb xvfb-run -a \
//     build/default/tests/test_gui --gtest_filter='MainWindowKeyboard.*'
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <thread>

#include "app/program_state.h"
#include "app/gui/gui_style.h"
#include "app/gui/keyboard_canvas.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/qt_seam.h"
#include "app/gui/voice_list_window.h"
#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"

namespace {

QRgb Shown(std::uint32_t c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

class MainWindowKeyboard : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override {
    ui::InstallDefaultSeam();
    ResetProgramState();
  }
};

TEST_F(MainWindowKeyboard, LitKeysShowAtTheCanvasPlace) {
  ApplyProgramLook(*qApp);  // the program's own style and font, as in the program
  VoiceListWindow voices;
  MainWindowWidget window(&voices);
  InstallQtSeam(&window, [&window] { window.SyncFromState(); });
  keyboard::CreateKeyboard();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* canvas = window.findChild<KeyboardCanvas*>(QStringLiteral("keyboard"));
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->geometry(), QRect(15, 168, 525, 45));

  QElapsedTimer clock;
  clock.start();
  // C5 under the pointer; on a real display the move arrives through the X server.
  QTest::mouseMove(canvas, QPoint(7 * 49 + 3, 30));
  while (keyboard::gKeyboardShown.noteLabel != "84 = C5" && clock.elapsed() < 2000) QTest::qWait(5);
  // A C7 chord arriving on the MIDI input thread.
  std::thread input([] {
    for (int note : {60, 64, 67, 70}) keyboard::LightKey(0, note, kLightToggle);
  });
  input.join();
  clock.restart();
  // A#3, the chord's last key: its box covers columns 284 to 290.
  while (keyboard::KeyboardPicture().At(287, 10) != keyboard::kKeyWhite && clock.elapsed() < 2000) QTest::qWait(5);

  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("noteLabel"))->text(), QStringLiteral("84 = C5"));
  const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const Image24& keyboard = keyboard::KeyboardPicture();
  const Image24& picture = *keyboard::PictureOf(keyboard::KindAt(0).picture);
  int lit = 0;
  for (int y = 0; y < 42; ++y)
    for (int x = 0; x < 525; ++x) {
      ASSERT_EQ(shot.pixel(15 + x, 168 + y), Shown(keyboard.At(x, y))) << x << "," << y;
      lit += keyboard.At(x, y) != picture.At(x, y);
    }
  EXPECT_GT(lit, 0);
  EXPECT_EQ(shot.pixel(15 + 287, 168 + 10), qRgb(255, 255, 255));

  if (const QByteArray path = qgetenv("ORNAVEK_SCREENSHOT"); !path.isEmpty())
    EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(path), "PNG"));
}

}  // namespace
