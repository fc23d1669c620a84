// The shipped General MIDI list in the real voice-list window: listed at start-up, loaded
// by a click, a group chosen — the path a new user takes first.
//
// With ORNAVEK_VOICES_SCREENSHOT=FILE.png the window is also saved there, e.g. under Xvfb:
//   ORNAVEK_VOICES_SCREENSHOT=/tmp/gm.png QT_QPA_PLATFORM=xcb xvfb-run -a \
//     build/default/tests/test_gui --gtest_filter='VoiceListLoaded.*'
#include <gtest/gtest.h>
#include <fstream>
#include <QScrollBar>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/settings.h"
#include "gui/shell_fixture.h"

namespace {

namespace fs = std::filesystem;

struct VoiceListLoaded : ShellFixture {
  // As a first run finds it: the shipped list next to the program.
  void BeforeWindows() override {
    fs::copy_file(fs::path(ORNAVEK_TEST_DATA) / "../../voices/lists/General MIDI.txt", dir + "General MIDI.txt");
  }
  void SetUp() override {
    ShellFixture::SetUp();
    QTest::mouseClick(Main()->findChild<QPushButton*>(QStringLiteral("voicesButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Voices()));
  }
  template <typename T>
  T* Find(const char* name) const {
    return FindIn<T>(Voices(), name);
  }
};

TEST_F(VoiceListLoaded, TheGeneralMidiListLoadsAndAGroupShowsItsEightPrograms) {
  auto* voices = Find<QListWidget>("voiceList");
  ASSERT_EQ(voices->count(), 1);
  EXPECT_EQ(voices->item(0)->text(), "General MIDI");

  QTest::mouseClick(voices->viewport(), Qt::LeftButton, {}, voices->visualItemRect(voices->item(0)).center());
  EXPECT_EQ(Voices()->windowTitle(), "General MIDI - 128 voices");
  ASSERT_EQ(voices->count(), 128);
  EXPECT_EQ(voices->item(0)->text(), "0 Acoustic Grand Piano");

  auto* groups = Find<QComboBox>("groupCombo");
  ASSERT_EQ(groups->count(), 17);  // 16 families and the drum kits
  EXPECT_EQ(groups->itemText(16), "Drumkits");
  // Organ, programs 16 to 23, chosen from the keyboard as a user would.
  groups->setFocus();
  QTest::keyClick(groups, Qt::Key_Down);
  QTest::keyClick(groups, Qt::Key_Down);
  EXPECT_EQ(groups->currentText(), "Organ");
  ASSERT_EQ(voices->count(), 8);
  EXPECT_EQ(voices->item(0)->text(), "16 Drawbar Organ");
  EXPECT_EQ(voices->item(7)->text(), "23 Tango Accordion");

  auto* tree = Find<QTreeWidget>("messageTree");
  ASSERT_GE(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "CONTROLLERS");

  if (const char* path = std::getenv("ORNAVEK_VOICES_SCREENSHOT")) {
    tree->expandAll();
    QTest::qWait(50);
    EXPECT_TRUE(Voices()->grab().save(QString::fromLocal8Bit(path), "PNG"));
  }
}

// A user who scrolled down a long group and chooses another sees the new group from its top.
struct LongGroups : VoiceListLoaded {
  void BeforeWindows() override {
    std::string text = "ORNAVEK DATA\r\n\r\n[MIN MAX VOICEGROUPS]\r\n0;127;All;\r\n0;99;Most;\r\n\r\n[PRG VOICES]\r\n";
    for (int p = 0; p < 128; ++p) text += std::to_string(p) + ";Voice " + std::to_string(p) + ";\r\n";
    std::ofstream(dir + "Long.txt", std::ios::binary) << text;
  }
};

TEST_F(LongGroups, AfterAGroupChangeTheVoiceListShowsItsTop) {
  auto* voices = Find<QListWidget>("voiceList");
  ASSERT_EQ(voices->count(), 1);
  QTest::mouseClick(voices->viewport(), Qt::LeftButton, {}, voices->visualItemRect(voices->item(0)).center());
  ASSERT_EQ(voices->count(), 128);
  auto* groups = Find<QComboBox>("groupCombo");
  for (int group : {1, 0, 0}) {
    SCOPED_TRACE(group);
    voices->scrollToBottom();
    ASSERT_GT(voices->verticalScrollBar()->value(), 0);
    groups->setCurrentIndex(group);
    emit groups->activated(group);
    QCoreApplication::processEvents();
    EXPECT_EQ(voices->verticalScrollBar()->value(), 0);
  }
}

}  // namespace
