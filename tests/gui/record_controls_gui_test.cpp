// The record controls in the real windows: the record combo, the play and remove buttons
// and clicks on the monitor list, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/monitor_view.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "records/records.h"

namespace {

namespace fs = std::filesystem;

// Works the record controls with real clicks and keys and checks the effect on gRecord, the
// monitor list and the file on disk. The fixture writes two small records before the windows are
// built, so the record combo finds them, then opens the voice window with the main window's
// button. Cases choose B.ovk with the Down key, since A is shown first, and continue from there.
// Message boxes are recorded in `boxes`, which the cases expect to stay empty.
struct RecordControlsGui : ::testing::Test {
  std::string dir;
  std::unique_ptr<ShellWindows> shell;
  std::vector<std::string> boxes;

  void SetUp() override {
    ApplyProgramLook(*qApp);
    std::string pattern = (fs::temp_directory_path() / "ovk-recgui-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    // The first run makes the program's folder the records folder.
    std::ofstream(dir + "A.ovk", std::ios::binary) << "1;0;5;Harp;\r\n";
    // Three steps, so that removing the middle one leaves a neighbour on both sides. Binary mode
    // keeps the CR LF pairs as written for the byte comparison later.
    std::ofstream(dir + "B.ovk", std::ios::binary) << "4;0;121;1;5;Piano;\r\n10;0;7;100;Volume;\r\n1;0;9;Glock;\r\n";
    SetProgramDirectory(dir);
    ResetProgramState();
    shell = std::make_unique<ShellWindows>("");
    // A box would wait for a click that never comes.
    ui::Dialogs().messageBox = [this](const std::string& title, const std::string& text, ui::Icon) {
      boxes.push_back(title + ": " + text);
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->Main()));
    QTest::mouseClick(shell->Main()->findChild<QPushButton*>(QStringLiteral("voicesButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->Voices()));
  }
  void TearDown() override {
    ShutDown();
    shell.reset();
    ResetProgramState();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  template <typename T>
  T* Find(const char* name) const {
    // The voice window is searched first, then the main window, so callers need not know which
    // holds a control. A miss is reported but still returns null.
    T* widget = shell->Voices()->findChild<T*>(QString::fromLatin1(name));
    if (!widget) widget = shell->Main()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void ClickRow(int row) const {
    auto* view = Find<MonitorView>("monitorList");
    // Sync comes before the row is looked up, because a row the model does not have yields an
    // invalid rectangle.
    view->Model()->Sync();
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    ASSERT_TRUE(rect.isValid()) << row;
    // visualRect() is in viewport coordinates, and the viewport is the widget that receives an
    // item view's mouse events.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  }
};

TEST_F(RecordControlsGui, ChoosingARecordOpensItAndTypingDoesNot) {
  auto* combo = Find<QComboBox>("recordCombo");
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText(), "A");
  // The combo shows "A", yet no record is open until one is chosen, so there is nothing to play.
  EXPECT_FALSE(Find<QPushButton>("playRecordButton")->isEnabled());

  // Typing a name opens nothing (and asks nothing).
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "Nothing");
  EXPECT_TRUE(records::gRecord.lines.empty());
  EXPECT_TRUE(boxes.empty());

  combo->setFocus();
  // Down moves from A to B and counts as a choice by the user, unlike the typing above.
  QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_EQ(records::gRecord.lines.size(), 3u);
  EXPECT_EQ(gVoice.recordName, dir + "B.ovk");
  EXPECT_TRUE(Find<QPushButton>("playRecordButton")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("removeRecordingButton")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("recordButton")->isEnabled());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RecordControlsGui, RemoveModeClicksOnTheMonitorListPruneTheRecord) {
  auto* combo = Find<QComboBox>("recordCombo");
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
  QTest::mouseClick(Find<QPushButton>("playRecordButton"), Qt::LeftButton);
  ASSERT_EQ(monitor::Count(), 3u);  // "Send MSB LSB" is up: one line per step

  // Up, a click only selects.
  ClickRow(1);
  // Row 1 is the Volume step; with remove mode off, it must survive the click.
  EXPECT_EQ(monitor::Count(), 3u);

  auto* scissors = Find<QPushButton>("removeRecordingButton");
  // The same click on row 1 now deletes: of Piano, Volume and Glock, the first and last remain.
  // Red text marks the mode, and black returns when it ends.
  QTest::mouseClick(scissors, Qt::LeftButton);
  EXPECT_TRUE(scissors->isChecked());
  EXPECT_EQ(Find<MonitorView>("monitorList")->Model()->TextColour(), QColor(255, 0, 0));
  ClickRow(1);
  EXPECT_EQ(monitor::AllTexts(),
            (std::vector<std::string>{"Channel\t0\tProgram\t5\tPiano", "Channel\t0\tProgram\t9\tGlock"}));
  QTest::mouseClick(scissors, Qt::LeftButton);
  EXPECT_FALSE(scissors->isChecked());
  EXPECT_EQ(Find<MonitorView>("monitorList")->Model()->TextColour(), QColor(0, 0, 0));
  const auto bytes = ReadWholeFile(dir + "B.ovk");
  ASSERT_TRUE(bytes);
  // The file must match the list: the line "10;0;7;100;Volume;" is gone and the other two are
  // unchanged to the byte.
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "4;0;121;1;5;Piano;\r\n1;0;9;Glock;\r\n");
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
