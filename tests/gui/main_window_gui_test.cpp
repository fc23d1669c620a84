/*
 * Tests the main window as a user meets it: clicks, keys, drops and resizes go to the real
 * widgets, and the results are read from the widgets, the global program state, the monitor list,
 * the settings file and the virtual MIDI devices. Changes flow both ways: widgets write to the
 * shared state, while state set by a test reaches the widgets through SyncFromState. Monitor lines
 * reach their view through the event loop, so tests process events before they look at it. Dialogs
 * and the browser are replaced by callbacks where a test would otherwise stop at them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "app/program_state.h"
#include "base/file_io.h"
#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/monitor_view.h"
#include "app/gui/qt_seam.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/main_window.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "app/startup.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "midi_io/sending.h"
#include "midi_io/timer_service.h"
#include "midi_system/virtual_midi.h"
#include "monitor/input_decoder.h"
#include "base/sysex_dumps.h"
#include "support/scripted_seam.h"
#include "gui/shell_fixture.h"
#include "smf/midi_file_reader.h"

namespace {

namespace fs = std::filesystem;

// The real windows on the offscreen platform, over the virtual MIDI backend with two
// inputs and two outputs, in a program directory of their own.
struct MainWindowGui : ShellFixture {
  // The order of adding fixes the rows the tests click: row 0 is In A or Out A, row 1 is In B or
  // Out B.
  void BeforeWindows() override {
    virtualmidi::AddInputDevice("In A");
    virtualmidi::AddInputDevice("In B");
    virtualmidi::AddOutputDevice("Out A");
    virtualmidi::AddOutputDevice("Out B");
  }
  template <typename T>
  T* Find(const char* name) const {
    return FindIn<T>(Main(), name);
  }
  void Click(QWidget* widget) const { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
  void ClickItem(const char* listName, int row) const {
    auto* list = Find<QListWidget>(listName);
    QRect rect = list->visualItemRect(list->item(row));
    // Item views take mouse events on their viewport, and visualItemRect is given in the
    // viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }
  // Reads the file anew at each call, so a test sees what is on disk now. An unreadable file gives
  // an empty vector; check the size before indexing.
  std::vector<std::uint8_t> SettingsFile() const {
    auto bytes = ReadWholeFile(SettingsFilePath());
    return bytes ? *bytes : std::vector<std::uint8_t>{};
  }
  static std::string LastLine() {
    std::size_t n = monitor::Count();
    // An empty list is answered first, since n - 1 would wrap round to a huge index.
    return n == 0 ? std::string() : std::string(monitor::Text(n - 1));
  }
  // Leaves a playback running: the output is opened first, the events are put in place by hand,
  // the window is told of them, and only then does a click on the play button start it.
  void StartPlayback() const {
    ClickItem("midiOutList", 0);
    // The second event is due so late that the playback cannot end by itself while a test looks at
    // it.
    smf::gFileEvents = {{0, 0x90, 60, 100}, {100000, 0x80, 60, 0}};
    ShowEventsLoaded();
    Main()->SyncFromState();
    Click(Find<QPushButton>("playButton"));
  }
};

TEST_F(MainWindowGui, ControlsSitAtTheirPlacesWithTheirTextsAndTips) {
  struct Control {
    const char* name;
    QRect geometry;
    const char* text;
    const char* tip;
  };
  // Positions are relative to the parent, so the play button's 1,1 is measured inside its panel. A
  // null text means that the control's text is not compared.
  const Control controls[] = {
      {"midiInList", {5, 30, 200, 105}, nullptr, ""},
      {"midiOutList", {350, 30, 200, 105}, nullptr, ""},
      {"channelSpin", {210, 30, 60, 40}, nullptr, "Set MIDI Output Channel.(0 = Channel 1, etc.)"},
      {"velocityScroll", {242, 105, 100, 20}, nullptr, "Set Velocity or volume for played notes."},
      {"outHeading", {350, 6, 198, 16}, "MIDI OUT PORT", ""},
      {"inHeading", {5, 6, 198, 16}, "MIDI IN PORT", ""},
      {"channelHeading", {210, 6, 135, 16}, "SET MIDI CHANNEL", ""},
      {"noteLabel", {210, 80, 58, 20}, "0 = C-2", ""},
      {"velocityField", {210, 105, 30, 20}, "90", ""},
      {"cLinkBox", {293, 30, 50, 20}, "C.Link", "Input Channel Equal for Output."},
      {"inputLockBox", {118, 140, 40, 20}, "Lock", "If Checked MIDI IN Port will not become released in background."},
      {"outputLockBox", {394, 140, 40, 20}, "Lock", "If Checked MIDI OUT Port will not become released in background."},
      {"playPanel", {270, 80, 72, 20}, nullptr, ""},
      {"playButton", {1, 1, 70, 18}, "Play Notes", "Play note range if a MIDI Out Port is set."},
      {"syxLoadButton", {5, 140, 52, 20}, "Syx Load", "Load a system exclusieve file."},
      {"syxShowButton", {60, 140, 52, 20}, "Syx Show", "Show system exclusieve data at the bottom of the list."},
      {"filterButton", {164, 140, 40, 20}, "Filter", "Filter Realtime Messages (Don't Show.)"},
      {"clearButton", {210, 140, 40, 20}, "Clear", "The Data from the list will be Erased."},
      {"copyButton", {256, 140, 40, 20}, "Copy", "Data from the list will be Copied... patience..."},
      {"infoButton", {302, 140, 40, 20}, "Info...", ""},
      {"noOutButton", {350, 140, 40, 20}, "No Out", "Close active MIDI Output."},
      {"syxSaveButton", {442, 140, 52, 20}, "Syx Save", "Save the current system exclusieve data into a new file."},
      {"syxSendButton", {498, 140, 52, 20}, "Syx Send", "Send system exclusieve data to current MIDI-output."},
      {"voicesButton", {293, 50, 50, 20}, "Voices", "Open the Voice List window."},
      {"monitorList", {5, 217, 545, 155}, nullptr, ""},
      {"keyboard", {15, 168, 525, 45}, nullptr, ""},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = Find<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_EQ(widget->toolTip(), QString::fromLatin1(c.tip));
    if (!c.text) continue;
    QString text;
    // Three unrelated classes carry the text, and at most one cast succeeds. A control of another
    // kind would leave the text empty and fail the comparison.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* field = qobject_cast<QLineEdit*>(widget)) text = field->text();
    EXPECT_EQ(text, QString::fromLatin1(c.text));
  }
  EXPECT_EQ(Find<QWidget>("playButton")->parentWidget(), Find<QWidget>("playPanel"));

  auto* spin = Find<QSpinBox>("channelSpin");
  EXPECT_EQ(spin->minimum(), 0);
  EXPECT_EQ(spin->maximum(), 15);
  EXPECT_EQ(spin->value(), 0);
  auto* scroll = Find<QScrollBar>("velocityScroll");
  EXPECT_EQ(scroll->orientation(), Qt::Horizontal);
  EXPECT_EQ(scroll->maximum(), 127);
  EXPECT_EQ(scroll->pageStep(), 1);
  EXPECT_EQ(scroll->value(), 90);
  EXPECT_TRUE(Find<QPushButton>("filterButton")->isCheckable());
  // No dump is loaded at the start, so there is nothing to show, save or send.
  for (const char* name : {"syxShowButton", "syxSaveButton", "syxSendButton"})
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  EXPECT_TRUE(Find<QCheckBox>("inputLockBox")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("outputLockBox")->isChecked());
}

TEST_F(MainWindowGui, WindowHasItsTitleSizeAndNoMinimiseOrMaximiseBox) {
  EXPECT_EQ(Main()->windowTitle(), "ORNAVEK");
  // The height of 380 is the monitor list's top at 217, its 155 rows of pixels and a margin of 8
  // below it.
  EXPECT_EQ(Main()->size(), QSize(555, 380));
  const Qt::WindowFlags flags = Main()->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  for (const char* name : {"inHeading", "outHeading", "channelHeading"}) {
    auto* heading = Find<QLabel>(name);
    EXPECT_TRUE(heading->autoFillBackground()) << name;
    EXPECT_EQ(heading->palette().color(QPalette::Window), QColor(0, 0, 0)) << name;
    EXPECT_EQ(heading->palette().color(QPalette::WindowText), QColor(255, 255, 0)) << name;
  }
  EXPECT_EQ(Find<QFrame>("playPanel")->palette().color(QPalette::Window), QColor(212, 208, 200));
}

// Measures each text in the widget's own font against the room the style leaves inside the frame,
// so a change of font, style or wording that clips a text is caught.
TEST_F(MainWindowGui, NoTextIsCutOff) {
  // The longest texts the controls show: the play button's and the note label's.
  Find<QPushButton>("playButton")->setText("Play Events");
  // Set before the loops, which measure whatever text a control shows at that moment.
  Find<QLabel>("noteLabel")->setText("127 = G8");
  for (auto* button : Main()->findChildren<QPushButton*>()) {
    SCOPED_TRACE(button->text().toStdString());
    QStyleOptionButton option;
    // initFrom copies the rectangle, state and font metrics but not the text, which is why the
    // text is set separately.
    option.initFrom(button);
    option.text = button->text();
    QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), contents.width());
    EXPECT_LE(button->fontMetrics().height(), contents.height());
  }
  for (auto* box : Main()->findChildren<QCheckBox*>()) {
    SCOPED_TRACE(box->text().toStdString());
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), contents.width());
    // The first check compares widths only; this one makes sure the text area itself ends within
    // the box.
    EXPECT_LE(contents.right(), box->rect().right());
  }
  for (auto* label : Main()->findChildren<QLabel*>()) {
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height());
  }
}

TEST_F(MainWindowGui, ClickingPortItemsOpensThePortsAndWritesTheLines) {
  ClickItem("midiInList", 1);
  ClickItem("midiOutList", 0);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_NE(midiio::gOutputHandle, 0u);
  EXPECT_EQ(midiio::gInputPorts.selected, 1);
  EXPECT_EQ(midiio::gOutputPorts.selected, 0);
  // The monitor list has its lines already; the view gets them only when events are processed.
  QCoreApplication::processEvents();
  auto lines = monitor::AllTexts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "MIDI Input Opened\tIn B");
  EXPECT_EQ(lines[1], "MIDI Output Opened\tOut A");
  // The view shows them, the last one selected.
  auto* view = Find<MonitorView>("monitorList");
  ASSERT_EQ(view->model()->rowCount(), 2);
  EXPECT_EQ(view->model()->index(1, 0).data().toString(), "MIDI Output Opened\tOut A");
  EXPECT_EQ(view->currentIndex().row(), 1);

  // Ports opened by the logic (a voice list, the return from the background) show as
  // selected items too.
  midiio::gInputPorts.selected = 0;
  // Only the index was changed, the port itself was not; SyncFromState has to move the highlight
  // from row 1 to row 0 by that index.
  Main()->SyncFromState();
  EXPECT_TRUE(Find<QListWidget>("midiInList")->item(0)->isSelected());
  EXPECT_FALSE(Find<QListWidget>("midiInList")->item(1)->isSelected());

  Click(Find<QPushButton>("noOutButton"));
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Closed\tOut A");
}

// Keypad digits type a channel number counted from 1, while the spin box and the state count from
// 0: 1 then 6 means channel 16, stored as 15.
TEST_F(MainWindowGui, KeypadOneSixSelectsChannelSixteen) {
  QTest::keyClick(Main(), Qt::Key_1, Qt::KeypadModifier);
  QTest::keyClick(Main(), Qt::Key_6, Qt::KeypadModifier);
  EXPECT_EQ(Find<QSpinBox>("channelSpin")->value(), 15);
  EXPECT_EQ(gNotes.outputChannel, 15);
  EXPECT_EQ(gNotes.sendingChannel, 15);

  // From inside the velocity field too, and the field keeps its text.
  auto* field = Find<QLineEdit>("velocityField");
  // The digit after a finished 16 starts a new number: 3 selects channel 3, stored as 2. Sent to
  // the field itself, it must not be typed into its text.
  QTest::keyClick(field, Qt::Key_3, Qt::KeypadModifier);
  EXPECT_EQ(Find<QSpinBox>("channelSpin")->value(), 2);
  EXPECT_EQ(field->text(), "90");
  // The digits of the main keyboard are no shortcut.
  QTest::keyClick(Main(), Qt::Key_5);
  EXPECT_EQ(gNotes.outputChannel, 2);
}

TEST_F(MainWindowGui, SpinAndScrollBarSetChannelAndVelocity) {
  // Set through the widgets with no SyncFromState after it, so the state can only have followed
  // their change signals.
  Find<QSpinBox>("channelSpin")->setValue(7);
  EXPECT_EQ(gNotes.outputChannel, 7);
  Find<QScrollBar>("velocityScroll")->setValue(101);
  EXPECT_EQ(gNotes.velocity, 101);
  EXPECT_EQ(Find<QLineEdit>("velocityField")->text(), "101");
}

TEST_F(MainWindowGui, CopyPutsTheLinesOnTheClipboard) {
  monitor::Append("line 1");
  monitor::Append("line\t2");
  monitor::Append("line 3");
  Click(Find<QPushButton>("copyButton"));
  // Each line is preceded by a line break, so the text starts with one and has none at the end.
  // Tabs inside a line are kept.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "\r\nline 1\r\nline\t2\r\nline 3");
}

// Builds the two windows by hand instead of using the fixture, because the geometry before the
// first show is what matters here.
TEST(MainWindowBuild, TheMonitorListIsBuilt150HighAndFollowsTheClientOnceShown) {
  // The main window is given a pointer to this one. Declared first, it is destroyed last and
  // outlives its user.
  VoiceListWindow voices;
  MainWindowWidget window(&voices);
  auto* list = window.findChild<QWidget*>(QStringLiteral("monitorList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->geometry(), QRect(5, 217, 545, 150));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(list->geometry(), QRect(5, 217, 545, 155));
  window.hide();
}

// The list takes the window's height less 225 (217 above, 8 below): 400 gives 175 and the greatest
// height of 1200 gives 975. Heights are held between 260 and 1200, and a wider size falls back to
// 555.
TEST_F(MainWindowGui, HeightFollowsTheDragAndTheWidthStaysFixed) {
  Main()->resize(555, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(Find<QWidget>("monitorList")->geometry(), QRect(5, 217, 545, 175));
  Main()->resize(700, 400);
  EXPECT_EQ(Main()->width(), 555);
  Main()->resize(555, 100);
  EXPECT_EQ(Main()->height(), 260);
  Main()->resize(555, 2000);
  EXPECT_EQ(Main()->height(), 1200);
  EXPECT_EQ(Find<QWidget>("monitorList")->height(), 975);
}

TEST_F(MainWindowGui, LockBoxWritesTheSettingsAtOnce) {
  // The size is asserted first, because the lines below index into the bytes.
  ASSERT_EQ(SettingsFile().size(), kSettingsSize);
  EXPECT_EQ(SettingsFile()[3192], 1);
  Click(Find<QCheckBox>("inputLockBox"));
  EXPECT_FALSE(Find<QCheckBox>("inputLockBox")->isChecked());
  // Read back right after the click, with no other step that could save. Byte 3192 follows the
  // input box, while 3193 keeps its 1.
  EXPECT_EQ(SettingsFile()[3192], 0);
  EXPECT_EQ(SettingsFile()[3193], 1);
  Click(Find<QCheckBox>("inputLockBox"));
  EXPECT_EQ(SettingsFile()[3192], 1);
}

// A running timer goes with Pause on red. The second click stops the timer but keeps the events,
// so the button offers Play Events on green instead of going back to Play Notes.
TEST_F(MainWindowGui, PlayButtonShowsThePlaybackState) {
  StartPlayback();
  EXPECT_NE(gPlaybackTimerId, 0u);
  EXPECT_EQ(Find<QPushButton>("playButton")->text(), "Pause");
  EXPECT_EQ(Find<QFrame>("playPanel")->palette().color(QPalette::Window), QColor(255, 0, 0));
  Click(Find<QPushButton>("playButton"));
  EXPECT_EQ(gPlaybackTimerId, 0u);
  EXPECT_EQ(Find<QPushButton>("playButton")->text(), "Play Events");
  EXPECT_EQ(Find<QFrame>("playPanel")->palette().color(QPalette::Window), QColor(0, 136, 0));
}

TEST_F(MainWindowGui, DropDuringPlaybackAddsTheStillPlayingLineAndLoadsNothing) {
  // The line about the refused drop names this file, so it is set to something other than the file
  // dropped.
  gSettings.SetText(SettingsText::LastFile, "/music/first.mid");
  StartPlayback();
  ASSERT_NE(gPlaybackTimerId, 0u);
  const std::size_t before = monitor::Count();

  auto* view = Find<MonitorView>("monitorList");
  QMimeData mime;
  // Both events below hold only a pointer to this data, so it has to outlive them.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "second.mid"))});
  // Qt delivers a drop only to the widget that accepted the drag's entry.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Drag events go to the viewport, the part of an item view that lies under the pointer.
  QCoreApplication::sendEvent(view->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view->viewport(), &drop);
  QCoreApplication::processEvents();

  EXPECT_TRUE(drop.isAccepted());
  ASSERT_EQ(monitor::Count(), before + 1);
  EXPECT_EQ(LastLine(), "Still Playing \t/music/first.mid");
  EXPECT_EQ(view->model()->rowCount(), static_cast<int>(before + 1));
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), "/music/first.mid");
  EXPECT_EQ(smf::gFileEvents.size(), 2u);
}

// A long Syx Send: meanwhile the window paints (the strip under the keyboard shows the
// progress) and takes only what stops the send; a click elsewhere does nothing.
TEST_F(MainWindowGui, ALongSyxSendPaintsAndStopsAtEscapeOrASecondClick) {
  // Each way of stopping runs through the same send. The action gets the fixture as its argument
  // because the table is built before any send has started.
  struct Case {
    const char* what;
    std::function<void(MainWindowGui&)> stop;
  };
  const Case cases[] = {
      {"Escape", [](MainWindowGui& t) { QTest::keyClick(t.Main(), Qt::Key_Escape); }},
      {"a second click of Syx Send", [](MainWindowGui& t) { t.Click(t.Find<QPushButton>("syxSendButton")); }},
  };
  // 400 dumps of 5 bytes are 2000 bytes in all. With the intervening time set below, the send
  // lasts long enough to be stopped in the middle.
  constexpr std::size_t kDumps = 400;
  const std::uint8_t dump[] = {0xF0, 0x01, 0x02, 0x03, 0xF7};
  ClickItem("midiOutList", 0);
  gSettings.SetInterveningTime(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sysexdumps::Clear();
    for (std::size_t i = 0; i < kDumps; ++i) sysexdumps::Append(dump, sizeof dump);
    // The dumps are put in directly and not through Syx Load, so the button has to be enabled by
    // hand before it can be clicked.
    gMain.syxSendEnabled = true;
    Main()->SyncFromState();
    monitor::Clear();
    virtualmidi::ClearSent();
    virtualmidi::SetStillPlayingCount(8);
    bool ranDuringTheSend = false;
    QImage shot;
    // Once a tenth of the dumps has gone (on a loaded machine that may take a while), so the
    // strip's bar is more than a pixel long.
    QTimer during;
    // The click on Syx Send returns only when the send is over, so everything done during it
    // happens in this timer, which runs in the event loop the send keeps turning.
    QObject::connect(&during, &QTimer::timeout, Main(), [&] {
      std::size_t gone = 0;
      for (const auto& m : virtualmidi::Sent(0)) gone += m.isLong;
      // Waits for 40 dumps, which make a bar of about 52 columns. If the send has already ended
      // there is nothing to wait for, and the recorded flag then fails the test.
      if (gone < kDumps / 10 && midiio::longsend::Running()) return;
      during.stop();
      // Noted before the stop action, after which the send may be over.
      ranDuringTheSend = midiio::longsend::Running();
      Click(Find<QPushButton>("clearButton"));
      QCoreApplication::processEvents();
      shot = Main()->grab().toImage();
      c.stop(*this);
    });
    during.start(5);
    // Blocks until the timer above has stopped the send, so the timer has to be started first.
    Click(Find<QPushButton>("syxSendButton"));
    EXPECT_TRUE(ranDuringTheSend);
    EXPECT_FALSE(midiio::longsend::Running());
    std::size_t sent = 0;
    for (const auto& m : virtualmidi::Sent(0)) sent += m.isLong;
    EXPECT_GT(sent, 0u);
    // Fewer than were queued, so the action really stopped the send and it did not simply run to
    // its end.
    EXPECT_LT(sent, kDumps);
    // The click on Clear was dropped: the send's lines are all there.
    EXPECT_GE(monitor::Count(), sent);
    const auto lines = monitor::AllTexts();
    // The line must occur exactly once and give the bytes that really went: after 50 dumps it says
    // 250 of 2000.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Sending MIDI Output Data Not Finished\t" + std::to_string(sent * sizeof dump) + " of " +
                             std::to_string(kDumps * sizeof dump) + " bytes sent"),
              1);
    // The strip (canvas rows 42 to 44) showed a red bar from its left end.
    auto* keyboard = Find<QWidget>("keyboard");
    ASSERT_FALSE(shot.isNull());
    // Row 43 is the middle of the strip's three rows. The picture is in device pixels, so the
    // point is scaled by the same ratio.
    const QPoint strip = keyboard->mapTo(Main(), QPoint(0, 43)) * shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor(strip), QColor(255, 0, 0));
    if (const char* shots = std::getenv("ORNAVEK_GUI_SHOTS")) shot.save(QString(shots) + "/long-syx-send.png");
  }
}

TEST_F(MainWindowGui, DeactivationReleasesUnlockedPortsButSwitchingWindowsDoesNot) {
  // Both boxes start out checked, so one click each unlocks the ports; a locked port would stay
  // open and prove nothing here.
  Click(Find<QCheckBox>("inputLockBox"));
  Click(Find<QCheckBox>("outputLockBox"));
  ASSERT_FALSE(midiio::gPortOptions.inputLock);
  ASSERT_FALSE(midiio::gPortOptions.outputLock);
  ClickItem("midiInList", 0);
  ClickItem("midiOutList", 1);
  ASSERT_NE(midiio::gInputHandle, 0u);
  ASSERT_NE(midiio::gOutputHandle, 0u);

  // Back and forth between the program's own windows.
  Click(Find<QPushButton>("voicesButton"));
  // Each change waits until the window is really active, so a release caused by a mere switch
  // would have happened before the handles are checked.
  shell->Voices()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shell->Voices()));
  Main()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main()));
  shell->Voices()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shell->Voices()));
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_NE(midiio::gOutputHandle, 0u);
  EXPECT_FALSE(midiio::gBackgroundFlag);

  // The focus goes to another application, as the platform reports it.
  QApplicationStateChangeEvent away(Qt::ApplicationInactive);
  // The event is sent straight to the application object, since the offscreen platform has no
  // other program to switch to.
  QCoreApplication::sendEvent(qApp, &away);
  EXPECT_EQ(midiio::gInputHandle, 0u);
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Closed\tOut B");

  QApplicationStateChangeEvent back(Qt::ApplicationActive);
  // The return opens the ports again from the remembered selection, with no click; the last line
  // names the same Out B.
  QCoreApplication::sendEvent(qApp, &back);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_NE(midiio::gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Opened\tOut B");
}

// The counterpart of the test above: the lock boxes are left checked as they start, and the same
// event must leave both handles alone.
TEST_F(MainWindowGui, LockedPortsStayOpenInTheBackground) {
  ClickItem("midiInList", 0);
  ClickItem("midiOutList", 0);
  QApplicationStateChangeEvent away(Qt::ApplicationInactive);
  QCoreApplication::sendEvent(qApp, &away);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_NE(midiio::gOutputHandle, 0u);
  QApplicationStateChangeEvent back(Qt::ApplicationActive);
  QCoreApplication::sendEvent(qApp, &back);
}

TEST_F(MainWindowGui, VoicesButtonShowsAndHidesTheVoiceListWindow) {
  VoiceListWindow* voices = shell->Voices();
  EXPECT_FALSE(voices->isVisible());
  EXPECT_EQ(voices->Client()->size(), QSize(435, 655));
  // Moved first, so that the voice window's place is seen to follow the main window's: 8 pixels
  // past its width of 555, at the same height.
  Main()->move(40, 30);
  Click(Find<QPushButton>("voicesButton"));
  ASSERT_TRUE(voices->isVisible());
  EXPECT_EQ(voices->pos(), QPoint(Main()->x() + 555 + 8, Main()->y()));
  Click(Find<QPushButton>("voicesButton"));
  EXPECT_FALSE(voices->isVisible());

  // The close box only hides it; Voices brings it back.
  Click(Find<QPushButton>("voicesButton"));
  voices->close();
  EXPECT_FALSE(voices->isVisible());
  // The flag has to follow the close box as well; if it still said visible, the next click on
  // Voices would hide the window instead of showing it.
  EXPECT_FALSE(gMain.voiceWindowVisible);
  Click(Find<QPushButton>("voicesButton"));
  EXPECT_TRUE(voices->isVisible());
}

TEST_F(MainWindowGui, ClearEmptiesTheViewAndInfoOpensTheHelpPage) {
  monitor::Append("one");
  monitor::Append("two");
  QCoreApplication::processEvents();
  auto* view = Find<MonitorView>("monitorList");
  ASSERT_EQ(view->model()->rowCount(), 2);
  Click(Find<QPushButton>("clearButton"));
  EXPECT_EQ(view->model()->rowCount(), 0);
  EXPECT_EQ(Find<QPushButton>("playButton")->text(), "Play Notes");

  std::string opened;
  // Takes the place of the browser and keeps the address. It returns true for success, so no
  // message box follows.
  ui::Dialogs().openAddress = [&](const std::string& address) {
    opened = address;
    return true;
  };
  Click(Find<QPushButton>("infoButton"));
  EXPECT_EQ(opened, HelpPageAddress());
  EXPECT_EQ(QUrl(QString::fromStdString(opened)).toLocalFile().toStdString(), dir + "OVK/Help info NL.htm");
}

// Draws the list and returns the leftmost column of its first row, from column `from`,
// that holds ink of `colour`; -1 when there is none.
int FirstInkColumn(MonitorView* view, int from, QColor colour) {
  QTest::qWait(20);  // the view lays its rows out on a timer
  QImage image = view->viewport()->grab().toImage();
  const int rowHeight = view->visualRect(view->model()->index(0, 0)).height();
  // Columns form the outer loop, so the first hit is the leftmost one whichever pixel row it lies
  // in.
  for (int x = from; x < image.width(); ++x)
    for (int y = 0; y < rowHeight; ++y) {
      // Antialiased strokes: a pixel well away from the white ground, nearer the ink.
      QColor pixel = image.pixelColor(x, y);
      auto distance = [&](QColor c) {
        return std::abs(pixel.red() - c.red()) + std::abs(pixel.green() - c.green()) +
               std::abs(pixel.blue() - c.blue());
      };
      // The distance adds the differences of the three colours. A faint grey of 230 is only 75
      // from white and is passed over; a grey of 120 is 405 from white and 360 from black, so it
      // counts as black ink.
      if (distance(Qt::white) > 150 && distance(colour) < distance(Qt::white)) return x;
    }
  return -1;
}

TEST_F(MainWindowGui, MonitorLinesTabToTenAverageCharactersAndTakeTheListColour) {
  auto* view = Find<MonitorView>("monitorList");
  const int tab = MonitorTabDistance(view->fontMetrics());
  EXPECT_GE(tab, 50);
  EXPECT_LE(tab, 70);
  // The field before the tab is empty, so X has to start at the first tab stop itself.
  monitor::Append("\tX");
  QCoreApplication::processEvents();
  int ink = FirstInkColumn(view, 0, QColor(0, 0, 0));
  EXPECT_GE(ink, tab);
  EXPECT_LE(ink, tab + 6);

  monitor::SetTextColour(monitor::kTextRed);
  QCoreApplication::processEvents();
  // The colour belongs to the whole list, so a line that was added before the change takes it too.
  EXPECT_EQ(view->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  EXPECT_GE(FirstInkColumn(view, 0, QColor(255, 0, 0)), tab);
  // A line added with Append has no value, and the role gives an empty variant; AppendValue is
  // what attaches a number.
  EXPECT_EQ(view->model()->index(0, 0).data(MonitorModel::kValueRole), QVariant());
}

// The field after a tab starts at the first stop that leaves a space after the field
// before it.
TEST(MonitorFieldStart, TheFirstStopThatLeavesASpace) {
  const struct {
    double end;
    double start;
  } cases[] = {{0, 60}, {50, 60}, {56, 60}, {57, 120}, {59.5, 120}, {60, 120}, {100, 120}, {117, 180}};
  // With stops 60 apart and a space of 4, a field ending at 56 just fits (56 + 4 = 60), while one
  // ending at 57 would need 61 and moves on to 120. In the same way 117 goes to 180.
  for (const auto& c : cases) EXPECT_EQ(MonitorFieldStart(c.end, 60, 4), c.start) << c.end;
}

TEST_F(MainWindowGui, TabbedFieldsNeverRunTogether) {
  auto* view = Find<MonitorView>("monitorList");
  const QFontMetricsF metrics(view->font());
  const double tab = MonitorTabDistance(view->fontMetrics());
  const double space = metrics.horizontalAdvance(QLatin1Char(' '));
  // A field that ends just before a tab stop, and the port line.
  QString close;
  while (metrics.horizontalAdvance(close + QLatin1Char('l')) < tab) close += QLatin1Char('l');
  // The first field is filled with narrow letters to end as close to the stop as it can, the case
  // in which the next field could touch it.
  for (const QString& field : {close, QStringLiteral("MIDI Output")}) {
    SCOPED_TRACE(field.toStdString());
    monitor::Clear();
    monitor::Append((field + QStringLiteral("\tX")).toStdString());
    QCoreApplication::processEvents();
    // The text is drawn 2 pixels in from the view's left edge, so that much is added to its width.
    const double fieldEnd = 2 + metrics.horizontalAdvance(field);
    // The search starts past the end of the first field, so the ink it finds belongs to X.
    const int ink = FirstInkColumn(view, static_cast<int>(std::ceil(fieldEnd)) + 1, QColor(0, 0, 0));
    EXPECT_GE(ink, fieldEnd + space - 1);
    // The stops are counted from the start of the text and not from the edge of the view, hence
    // the 2 taken off again.
    EXPECT_EQ(static_cast<int>(MonitorFieldStart(fieldEnd - 2, tab, space)) % static_cast<int>(tab), 0);
  }
}

TEST_F(MainWindowGui, LinesFromAnotherThreadReachTheView) {
  // The lines are written off the main thread, so they must not touch the view directly. The model
  // is complete only after the event loop has run, which is why the test waits for the row count
  // even though the thread has been joined.
  std::thread writer([] {
    for (int i = 0; i < 500; ++i) monitor::AppendValue("line " + std::to_string(i), i);
    monitor::SelectLast();
  });
  writer.join();
  auto* view = Find<MonitorView>("monitorList");
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() == 500; }, 2000));
  EXPECT_EQ(view->model()->index(499, 0).data(MonitorModel::kValueRole).toInt(), 499);
  EXPECT_EQ(view->currentIndex().row(), 499);
}

TEST_F(MainWindowGui, MonitorLinesAreSelectedByClicksAndKeysAndTheListScrollsToThem) {
  for (int i = 0; i < 100; ++i) monitor::Append("line " + std::to_string(i));
  QCoreApplication::processEvents();
  auto* view = Find<MonitorView>("monitorList");
  QAbstractItemModel* model = view->model();
  ASSERT_EQ(model->rowCount(), 100);

  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(2, 0)).center());
  EXPECT_EQ(view->currentIndex().row(), 2);
  EXPECT_EQ(monitor::Selected(), 2);
  EXPECT_TRUE(view->selectionModel()->isSelected(model->index(2, 0)));
  // The selected row is drawn highlighted; the others on white.
  const QImage image = view->viewport()->grab().toImage();
  // Close to the right edge, past the end of these short lines, so that the background is sampled
  // and not a letter.
  const int x = view->viewport()->width() - 4;
  auto distance = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  // A small difference is allowed for the highlight, while the plain row below must be exactly
  // white.
  EXPECT_LT(distance(image.pixelColor(x, view->visualRect(model->index(2, 0)).center().y()),
                     view->palette().color(QPalette::Active, QPalette::Highlight)),
            12);
  EXPECT_EQ(image.pixelColor(x, view->visualRect(model->index(4, 0)).center().y()), QColor(Qt::white));

  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(view->currentIndex().row(), 3);
  QTest::keyClick(view, Qt::Key_End);
  EXPECT_EQ(view->currentIndex().row(), 99);
  // The whole rectangle has to lie in the viewport: End must bring the last line fully into view,
  // not just its upper part.
  EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(model->index(99, 0))));
  EXPECT_EQ(view->indexAt(view->visualRect(model->index(99, 0)).center()).row(), 99);
  // With the list scrolled to its end, a point below the last row belongs to no line and must give
  // an invalid index.
  EXPECT_FALSE(view->indexAt(QPoint(2, view->visualRect(model->index(99, 0)).bottom() + 2)).isValid());
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_EQ(view->indexAt(QPoint(2, 1)).row(), 0);

  // A line selected by the logic (the playback's line) is scrolled into view.
  monitor::Select(60);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->currentIndex().row(), 60);
  EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(model->index(60, 0))));
}

// The rows whose text the view asked for: the test's coded lines carry their row number.
std::vector<std::uint32_t> gDrawnRows;
// Turns a coded line into its text when the view asks for it, and notes the request. The text goes
// into the caller's buffer without a terminator; the length returned tells where it ends.
std::size_t DrawRow(std::uint32_t code, char* out) {
  gDrawnRows.push_back(code);
  const std::string text = "row\t" + std::to_string(code);
  text.copy(out, text.size());
  return text.size();
}

// A listing of five million lines arrives as one block; scrolling anywhere in it draws only
// the rows on screen.
TEST_F(MainWindowGui, ScrollingFiveMillionLinesAsksOnlyForTheRowsOnScreen) {
  constexpr std::uint32_t kRows = 5'000'000;
  monitor::LineBlock block(&DrawRow);
  block.Reserve(kRows, 0);
  // Only the row number is stored as code and value; the text is made by DrawRow on demand, so
  // five million lines need no five million strings.
  for (std::uint32_t row = 0; row < kRows; ++row) block.AddCoded(row, static_cast<std::int32_t>(row), true);
  monitor::AppendBlock(std::move(block));
  auto* view = Find<MonitorView>("monitorList");
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() == static_cast<int>(kRows); }, 5000));
  view->viewport()->repaint();
  QScrollBar* bar = view->verticalScrollBar();
  const int rowHeight = view->visualRect(view->model()->index(0, 0)).height();
  ASSERT_GT(rowHeight, 0);
  // Rounded up, so a row only partly visible counts: a height of 100 with rows of 15 gives 7.
  const int onScreen = (view->viewport()->height() + rowHeight - 1) / rowHeight;
  // The scroll bar counts in rows, one step to a line, so its maximum is close to the number of
  // rows and can be compared with it.
  ASSERT_GT(bar->maximum(), static_cast<int>(kRows) - onScreen - 1);

  // Single steps, far jumps, the very end and the way back to the top, so both small scrolls and
  // complete redraws are covered.
  for (int top : {1, 2, 10, 1000, 2'500'000, 4'999'000, bar->maximum(), 0}) {
    gDrawnRows.clear();
    bar->setValue(top);
    // repaint draws before it returns, so the list of requests is complete when it is examined.
    view->viewport()->repaint();
    const int first = view->indexAt(QPoint(2, 1)).row();
    EXPECT_EQ(first, top);
    ASSERT_FALSE(gDrawnRows.empty()) << top;
    std::set<std::uint32_t> rows(gDrawnRows.begin(), gDrawnRows.end());
    EXPECT_EQ(*rows.begin(), static_cast<std::uint32_t>(first)) << top;
    // One row more than fills the screen is allowed, for a view whose first or last row is cut by
    // the edge.
    EXPECT_LT(*rows.rbegin(), static_cast<std::uint32_t>(first + onScreen + 1)) << top;
    EXPECT_LE(rows.size(), static_cast<std::size_t>(onScreen + 1)) << top;
    // Each row's text once for its paint.
    EXPECT_LE(gDrawnRows.size(), 2 * rows.size()) << top;
  }
  // A row far from the one on screen is asked for directly, so the model must answer without it
  // having been scrolled to.
  EXPECT_EQ(view->model()->index(4'321'000, 0).data().toString(), "row\t4321000");
  EXPECT_EQ(view->model()->index(4'321'000, 0).data(MonitorModel::kValueRole).toInt(), 4'321'000);
}

TEST_F(MainWindowGui, PortListsHighlightExactlyTheOpenPort) {
  std::vector<std::string> boxes;
  // Error boxes are collected here by title; a real one would wait for a click and hold up the
  // test.
  ui::Dialogs().messageBox = [&](const std::string& title, const std::string&, ui::Icon) { boxes.push_back(title); };
  auto* in = Find<PortListWidget>("midiInList");
  auto* out = Find<PortListWidget>("midiOutList");
  auto highlighted = [](QListWidget* list) {
    std::vector<int> rows;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->isSelected()) rows.push_back(i);
    return rows;
  };
  using Rows = std::vector<int>;

  // At start nothing is open, so nothing looks current, also once the list has the focus.
  QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
  // A Qt item view that gets the focus with no current item normally makes its first item current,
  // which would look like an open port.
  QApplication::sendEvent(in, &focusIn);
  EXPECT_EQ(highlighted(in), Rows{});
  EXPECT_EQ(in->currentRow(), -1);

  // Keys choose like a click: the arrow keys open the port they move to.
  QTest::keyClick(in, Qt::Key_Down);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn A");
  EXPECT_EQ(highlighted(in), Rows{0});
  QTest::keyClick(in, Qt::Key_Down);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn B");
  EXPECT_EQ(highlighted(in), Rows{1});
  QTest::keyClick(in, Qt::Key_Down);  // the last port: nothing to move to
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn B");
  QTest::keyClick(in, Qt::Key_Home);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn A");
  // Return chooses the current item again, as a click on it does.
  const std::size_t lines = monitor::Count();
  QTest::keyClick(in, Qt::Key_Return);
  // Two lines are added although the port stays the same, so it was really opened anew; the last
  // of them is the opening.
  EXPECT_EQ(monitor::Count(), lines + 2);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn A");
  EXPECT_EQ(highlighted(in), Rows{0});

  // A click below the items, or a drag from one item to another, changes nothing.
  ClickItem("midiOutList", 1);
  ASSERT_EQ(highlighted(out), Rows{1});
  // The handle and the line count are kept because closing and opening the same port again would
  // leave the highlight as it was and go unnoticed.
  const midisys::Handle outHandle = midiio::gOutputHandle;
  const std::size_t before = monitor::Count();
  QTest::mouseClick(out->viewport(), Qt::LeftButton, {}, QPoint(100, out->viewport()->height() - 3));
  const QPoint first = out->visualItemRect(out->item(0)).center();
  const QPoint second = out->visualItemRect(out->item(1)).center();
  QTest::mousePress(out->viewport(), Qt::LeftButton, {}, second);
  // Built by hand so that it carries the left button as held down, which makes the movement a
  // drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(first), out->viewport()->mapToGlobal(QPointF(first)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(out->viewport(), &move);
  QTest::mouseRelease(out->viewport(), Qt::LeftButton, {}, first);
  EXPECT_EQ(midiio::gOutputHandle, outHandle);
  EXPECT_EQ(monitor::Count(), before);
  EXPECT_EQ(highlighted(out), Rows{1});

  // A port that fails to open leaves no highlight: the old one was closed first.
  virtualmidi::FailCall(virtualmidi::Call::InOpen, midisys::kAllocated);
  ClickItem("midiInList", 1);
  EXPECT_EQ(midiio::gInputHandle, 0u);
  EXPECT_EQ(boxes, std::vector<std::string>{"MIDI IN ERROR"});
  EXPECT_EQ(highlighted(in), Rows{});
  // The keys move on from the port that failed.
  QTest::keyClick(in, Qt::Key_Up);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn A");
  EXPECT_EQ(highlighted(in), Rows{0});
  virtualmidi::FailCall(virtualmidi::Call::InOpen, midisys::kAllocated);
  QTest::keyClick(in, Qt::Key_Down);
  EXPECT_EQ(highlighted(in), Rows{});
  EXPECT_EQ(boxes.size(), 2u);
  // A port that cannot be closed stays open and highlighted.
  ClickItem("midiInList", 0);
  ASSERT_EQ(highlighted(in), Rows{0});
  // Here closing the old port fails and not opening the new one, so the handle has to survive and
  // the highlight has to return to row 0.
  virtualmidi::FailCall(virtualmidi::Call::InReset, midisys::kError);
  ClickItem("midiInList", 1);
  EXPECT_NE(midiio::gInputHandle, 0u);
  EXPECT_EQ(highlighted(in), Rows{0});

  // No Out closes the output: nothing is highlighted there any more.
  Click(Find<QPushButton>("noOutButton"));
  EXPECT_EQ(midiio::gOutputHandle, 0u);
  EXPECT_EQ(highlighted(out), Rows{});
}

TEST_F(MainWindowGui, TheFilterIsPressedInAndAmberWhileDown) {
  auto* filter = Find<QPushButton>("filterButton");
  // Kept from before the click, so the end of the test can tell that the filter button really gets
  // its former colour back.
  const QColor upColour = filter->palette().color(QPalette::Button);
  const QImage up = filter->grab().toImage();
  Click(filter);
  EXPECT_TRUE(midiio::gPortOptions.filter);
  EXPECT_TRUE(filter->isChecked());
  EXPECT_EQ(filter->palette().color(QPalette::Button), QColor(255, 176, 0));
  EXPECT_TRUE(filter->font().bold());
  // The picture shows it: its middle is clearly coloured, not a shade of grey.
  const QImage down = filter->grab().toImage();
  // Near the lower edge, clear of the letters, so that the button's ground is sampled.
  const QColor middle = down.pixelColor(down.width() / 2, down.height() - 4);
  // In a grey, red and blue are equal and the difference is 0; the amber of the palette gives 255.
  EXPECT_GT(middle.red() - middle.blue(), 100) << middle.name().toStdString();
  EXPECT_NE(up, down);
  Click(filter);
  EXPECT_FALSE(midiio::gPortOptions.filter);
  EXPECT_EQ(filter->palette().color(QPalette::Button), upColour);
  EXPECT_FALSE(filter->font().bold());
}

TEST_F(MainWindowGui, InfoWithoutABrowserSaysWhereTheHelpPageIs) {
  std::vector<ShownBox> boxes;
  // Returning false stands for a system where no browser could be started.
  ui::Dialogs().openAddress = [](const std::string&) { return false; };
  ui::Dialogs().messageBox = [&](const std::string& title, const std::string& text, ui::Icon icon) {
    boxes.push_back({title, text, icon});
  };
  Click(Find<QPushButton>("infoButton"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Information");
  EXPECT_EQ(boxes[0].icon, ui::Icon::Information);
  EXPECT_NE(boxes[0].text.find(dir + "OVK/Help info NL.htm"), std::string::npos) << boxes[0].text;
  // With a browser there is no box.
  ui::Dialogs().openAddress = [](const std::string&) { return true; };
  Click(Find<QPushButton>("infoButton"));
  // Still the one box from before: a page that opened must not add a second.
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainWindowGui, BoxesAreWideEnoughForTheirWholeTitle) {
  for (const char* title : {"MIDI RESET OUTPUT ERROR", "MIDI INPUT UNPREPAREHEADER ERROR", "OK"}) {
    SCOPED_TRACE(title);
    int width = 0;
    QString shownTitle;
    // The box blocks until it is closed, so the measuring is arranged beforehand. The timer fires
    // in the box's own event loop, reads width and title, and accepts the box so that the call
    // below returns.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      width = box->width();
      shownTitle = box->windowTitle();
      box->accept();
    });
    ui::MessageBox(title, "x", ui::Icon::Warning);
    // Also shows that the timer found the box; otherwise the title would be empty and the width 0.
    EXPECT_EQ(shownTitle.toStdString(), title);
    EXPECT_GE(width, BoxWidthForTitle(QString::fromLatin1(title)));
    // Room for the title in a 15-pixel bold font, and the buttons of the title bar.
    QFont font;
    font.setPixelSize(15);
    font.setBold(true);
    EXPECT_GE(width, QFontMetrics(font).horizontalAdvance(QString::fromLatin1(title)) + 100);
  }
}

TEST_F(MainWindowGui, ALineBreakInsideALineShowsAsABlank) {
  monitor::Append("Meta \t\tLyric one\ntwo\r\nthree");
  QCoreApplication::processEvents();
  auto* view = Find<MonitorView>("monitorList");
  // Each break character becomes a blank of its own: the lone line feed gives one, CR LF gives
  // two. Tabs stay, since they divide the fields.
  EXPECT_EQ(view->model()->index(0, 0).data().toString(), "Meta \t\tLyric one two  three");
}

// The given filters alternate name and pattern between bars. A name that already holds its pattern
// is kept alone, "MIDI file" gets "(*.mid)" added, a closing bar adds no empty filter, and a text
// without bars passes unchanged.
TEST(QtSeam, FileFiltersBecomeQtFilters) {
  struct Case {
    const char* given;
    const char* qt;
  };
  const Case cases[] = {
      {"Sysex File (*.syx)|*.syx|All (*.*)|*.*", "Sysex File (*.syx);;All (*.*)"},
      {"*.mid|*.mid|*.kar|*.kar|*.sty|*.sty|All files (*.*)|*.*", "*.mid;;*.kar;;*.sty;;All files (*.*)"},
      {"MIDI file|*.mid|", "MIDI file (*.mid)"},
      {"OVK Record (*.ovk)", "OVK Record (*.ovk)"},
  };
  for (const auto& c : cases) EXPECT_EQ(QtFileFilter(c.given), c.qt) << c.given;
}

}  // namespace
