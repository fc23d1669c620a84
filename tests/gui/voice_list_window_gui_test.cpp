// The real voice-list window beside the real main window, on the offscreen platform.
//
// With ORNAVEK_VOICES_SCREENSHOT=FILE.png the filled window is also saved there, e.g. under Xvfb:
//   ORNAVEK_VOICES_SCREENSHOT=/tmp/voices.png QT_QPA_PLATFORM=xcb xvfb-run -a \
//     build/default/tests/test_gui --gtest_filter='VoiceListWindowGui.RefreshShowsTheFilledState'
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTest>
#include <cstdlib>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/gui/voice_list_window.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "app/voice_window.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "gui/shell_fixture.h"

namespace {

namespace fs = std::filesystem;

// Checks the voice-list window in both directions between its widgets and the global gVoice. Some
// cases inspect the window as built: places, texts, pictures and flags. Others write gVoice, call
// Refresh() or ui::StateChanged(), and read the widgets; the rest send clicks and keys and compare
// the widgets with the state the commands left. The base fixture resets the program state around
// each case and leaves this window hidden, so cases that need it on screen call ShowVoices()
// first.
struct VoiceListWindowGui : ShellFixture {
  template <typename T>
  T* Find(const char* name) const {
    return FindIn<T>(Voices(), name);
  }
  void ShowVoices() const {
    QTest::mouseClick(Main()->findChild<QPushButton*>(QStringLiteral("voicesButton")), Qt::LeftButton);
    // A failed ASSERT here returns from this helper only; the calling case goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Voices()));
  }
  // Returns null for an id the menu lacks. Separators are passed over, as their missing data would
  // read as id 0.
  static QAction* ActionWithId(QMenu* menu, int id) {
    for (QAction* action : menu->actions())
      if (!action->isSeparator() && action->data().toInt() == id) return action;
    return nullptr;
  }
};

// A small voice list as the loader would leave it, in voice mode.
void FillVoiceState() {
  gVoice.title = "Synth - 3 voices";
  gVoice.listMode = VoiceWindowState::kVoiceMode;
  // The items come first and the selected index second, so "1 Bright Piano" is selected.
  gVoice.voiceList = {{"0 Grand Piano", "1 Bright Piano", "2 E.Grand"}, 1};
  gVoice.groupCombo = {{"Piano", "Organ", "Drumkits"}, 0};
  // A flat list in display order: depth, text, value. An entry belongs to the nearest earlier
  // entry of smaller depth, so the two reverbs fall under "[GROUP]". Below the top level the value
  // holds the section number times 65536 plus the place within the section: Volume is 3 * 65536 +
  // 2 = 196610. A top-level entry holds the bare section number.
  gVoice.messageTree = {
      {0, "CONTROLLERS", 3},
      {1, "Modulation", 3 * 65536 + 0},
      {1, "Volume", 3 * 65536 + 2},
      {0, "RPN MESSAGE", 4},
      {1, "Pitch Bend Range", 4 * 65536 + 0},
      {0, "SYSEX DEFAULT NAME", 6},
      {1, "GM On", 6 * 65536 + 0},
      {1, "[GROUP]", 6 * 65536 + 1},
      {2, "Reverb Hall", 6 * 65536 + 2},
      {2, "Reverb Room", 6 * 65536 + 3},
  };
  // An index into the flat list above, not a row among siblings: entry 2 is "Volume".
  gVoice.treeSelected = 2;
  gVoice.recordCombo = {{"Session", "Take 2"}, 1};
  gVoice.recordComboText = "Take 2";
  // Position, enabled, label text. The text is stored apart from the position, so 127 can be shown
  // as "7F".
  gVoice.slider1 = {64, true, "64"};
  gVoice.slider2 = {127, true, "7F"};
  gVoice.sendMsbLsb = true;
  gVoice.sendOnChnEnabled = true;
  gVoice.removeEnabled = true;
  gVoice.playRecordEnabled = true;
  gVoice.recordEnabled = true;
  gVoice.recording = true;
  // These flags are the reverse of how the window starts, where the new-record button is enabled
  // and the other record buttons are not. A refresh that did nothing would therefore be noticed.
  gVoice.newRecordEnabled = false;
}

TEST_F(VoiceListWindowGui, ControlsSitAtTheirPlacesInCreationOrderWithTheirTextsAndTips) {
  struct Control {
    const char* name;
    QRect geometry;
    // Null where the control has no fixed text to compare; an empty string does demand an empty
    // text.
    const char* text;
    const char* tip;
  };
  const Control controls[] = {
      {"loadVoiceListButton", {10, 10, 195, 20}, "Load Voice List", ""},
      {"sendMsbLsbButton", {10, 35, 100, 20}, "Send MSB LSB", ""},
      {"zeroBasedPrgButton", {115, 35, 90, 20}, "Zero Based Prg", ""},
      {"sendOnChnButton", {350, 90, 75, 20}, "Send On Chn", "Send recording on selected MIDI-channel =>"},
      {"removeRecordingButton", {225, 90, 20, 20}, "", "Remove shown recording parts by selecting each part. "},
      {"newRecordButton", {250, 90, 20, 20}, "", "Start a complete new OVK Record."},
      {"playRecordButton", {275, 90, 20, 20}, "", "Play complete record at current midi-output."},
      {"recordButton", {300, 90, 20, 20}, "", "Record all following selections."},
      {"firstValueLabel", {220, 10, 24, 20}, "3", ""},  // the sliders' start position
      {"secondValueLabel", {220, 35, 24, 20}, "3", ""},
      {"recordCombo", {220, 60, 150, 20}, nullptr, ""},
      {"convertButton", {374, 60, 50, 20}, "Convert", "Convert the current OVK Record into a MIDI-file"},
      {"firstSlider", {245, 10, 185, 20}, nullptr, ""},
      {"secondSlider", {245, 35, 185, 20}, nullptr, ""},
      {"groupCombo", {10, 60, 195, 20}, nullptr, ""},
      {"voiceList", {5, 90, 205, 540}, nullptr, ""},
      {"messageTree", {220, 115, 205, 515}, nullptr, ""},
  };
  QWidget* client = Voices()->Client();
  ASSERT_NE(client, nullptr);
  std::vector<QWidget*> created;
  // children() keeps the order of creation, which is also the default tab order. Children that are
  // not widgets are passed over.
  for (QObject* child : client->children())
    if (auto* widget = qobject_cast<QWidget*>(child)) created.push_back(widget);
  // Must hold before the loop, which uses one index for both arrays. An additional control in the
  // client area fails here too.
  ASSERT_EQ(created.size(), std::size(controls));
  for (std::size_t i = 0; i < std::size(controls); ++i) {
    const Control& c = controls[i];
    SCOPED_TRACE(c.name);
    QWidget* widget = created[i];
    EXPECT_EQ(widget->objectName(), QString::fromLatin1(c.name));
    // Geometry is relative to the client widget, so the menu bar's height does not enter into it.
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_EQ(widget->toolTip(), QString::fromLatin1(c.tip));
    if (!c.text) continue;
    QString text;
    // Buttons and labels share no base class with a text(), hence the two casts; a widget matching
    // neither would leave the text empty.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    EXPECT_EQ(text, QString::fromLatin1(c.text));
  }
  EXPECT_TRUE(Find<QComboBox>("recordCombo")->isEditable());
  EXPECT_FALSE(Find<QComboBox>("groupCombo")->isEditable());
  EXPECT_TRUE(Find<QTreeWidget>("messageTree")->isHeaderHidden());
}

TEST_F(VoiceListWindowGui, WindowIsAFixedClientUnderItsMenuWithoutMinimiseOrMaximise) {
  EXPECT_EQ(Voices()->Client()->size(), QSize(435, 655));
  // The client begins right under the menu bar. The bar's height depends on style and font, so it
  // is read instead of being written as a number.
  EXPECT_EQ(Voices()->Client()->pos(), QPoint(0, Voices()->findChild<QMenuBar*>()->height()));
  EXPECT_EQ(Voices()->width(), 435);
  EXPECT_EQ(Voices()->height(), Voices()->findChild<QMenuBar*>()->height() + 655);
  // No sizing border: the window's least and largest sizes are its size.
  EXPECT_EQ(Voices()->minimumSize(), Voices()->size());
  // With equal minimum and maximum sizes the window manager has no room to resize the window.
  EXPECT_EQ(Voices()->maximumSize(), Voices()->size());
  const Qt::WindowFlags flags = Voices()->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
}

TEST_F(VoiceListWindowGui, NoTextIsCutOff) {
  for (auto* button : Voices()->findChildren<QPushButton*>()) {
    // The picture buttons have no text to measure.
    if (button->text().isEmpty()) continue;
    SCOPED_TRACE(button->text().toStdString());
    QStyleOptionButton option;
    option.initFrom(button);
    // initFrom() copies only what every widget has, such as rectangle, state and font metrics, so
    // the button's text is added by hand.
    option.text = button->text();
    // The style reports the area left for the contents once its own border and margins are taken
    // off; the text must fit into that, not into the full button.
    QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), contents.width());
    EXPECT_LE(button->fontMetrics().height(), contents.height());
  }
  // The widest values: three digits in the 24-pixel labels.
  auto* label = Find<QLabel>("firstValueLabel");
  // contentsRect() leaves out the box frame, so the room for "127" is less than the label's 24
  // pixels.
  EXPECT_LE(label->fontMetrics().horizontalAdvance(QStringLiteral("127")), label->contentsRect().width());
  EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height());
}

TEST_F(VoiceListWindowGui, RecordButtonsShowTheirPicturesAndStartDisabled) {
  struct Picture {
    const char* name;
    int size;
    // Whether the button stays down after a click.
    bool toggle;
    bool enabled;
    QColor centre;  // the colour at the picture's centre, or invalid
  };
  const Picture pictures[] = {
      {"removeRecordingButton", 16, true, false, QColor()},
      {"newRecordButton", 11, false, true, QColor(255, 255, 255)},
      {"playRecordButton", 11, false, false, QColor(0, 176, 0)},
      {"recordButton", 11, true, false, QColor(255, 0, 0)},
  };
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.name);
    auto* button = Find<QPushButton>(p.name);
    EXPECT_EQ(button->iconSize(), QSize(p.size, p.size));
    EXPECT_EQ(button->isCheckable(), p.toggle);
    EXPECT_EQ(button->isEnabled(), p.enabled);
    const QImage image = button->icon().pixmap(QSize(p.size, p.size)).toImage();
    // An icon may return a smaller pixmap than asked for. The pixel reads below rely on the exact
    // size, so a mismatch ends the case here.
    ASSERT_EQ(image.size(), QSize(p.size, p.size));
    // Drawn on a transparent ground: the corner shows the button through it.
    EXPECT_EQ(qAlpha(image.pixel(p.size - 1, 0)) == 0, p.name != std::string("newRecordButton"));
    // For the 11-pixel pictures 11 / 2 = 5, the exact middle of 0 to 10. The scissors have an
    // invalid colour in the table and skip this check.
    if (p.centre.isValid()) EXPECT_EQ(image.pixelColor(p.size / 2, p.size / 2).rgb(), p.centre.rgb());
  }
  // The scissors: dark strokes on both sides of the middle, the top corners empty.
  const QImage scissors = Find<QPushButton>("removeRecordingButton")->icon().pixmap(QSize(16, 16)).toImage();
  int inkLeft = 0, inkRight = 0;
  // A pixel counts as ink when it is more than half opaque and darker than mid-grey. Columns 0 to
  // 7 count as left and 8 to 15 as right.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (qAlpha(scissors.pixel(x, y)) > 128 && qGray(scissors.pixel(x, y)) < 128) ++(x < 8 ? inkLeft : inkRight);
  // Each half has 8 * 16 = 128 pixels, and at least 16 must be ink. That accepts small changes in
  // smoothing but not an empty or one-sided picture.
  EXPECT_GT(inkLeft, 15);
  EXPECT_GT(inkRight, 15);
  EXPECT_EQ(qAlpha(scissors.pixel(0, 0)), 0);

  for (const char* name : {"sendMsbLsbButton", "zeroBasedPrgButton", "sendOnChnButton"})
    EXPECT_TRUE(Find<QPushButton>(name)->isCheckable()) << name;
  // It starts disabled, so a case that wants to click it must set sendOnChnEnabled and refresh
  // first.
  EXPECT_FALSE(Find<QPushButton>("sendOnChnButton")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("convertButton")->isCheckable());
}

TEST_F(VoiceListWindowGui, SlidersHaveTheirRangeTicksAndPositionAndBlackYellowLabels) {
  for (const char* name : {"firstSlider", "secondSlider"}) {
    SCOPED_TRACE(name);
    auto* slider = Find<QSlider>(name);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 127);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider->tickInterval(), 10);
    // The same start value as the "3" in both value labels.
    EXPECT_EQ(slider->value(), 3);
    EXPECT_FALSE(slider->isEnabled());
  }
  for (const char* name : {"firstValueLabel", "secondValueLabel"}) {
    SCOPED_TRACE(name);
    auto* label = Find<QLabel>(name);
    // The mask drops the vertical bits, so only the horizontal alignment is compared.
    EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(label->frameShape(), QFrame::Box);
    EXPECT_TRUE(label->autoFillBackground());
    EXPECT_FALSE(label->isEnabled());
    // The palette is read for each colour group because a disabled label draws from its own group:
    // the ground must stay black there as well.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      EXPECT_EQ(label->palette().color(group, QPalette::Window), QColor(0, 0, 0));
    // The disabled group is left out here because its yellow is dimmed, to 128 from 255 in red and
    // green.
    for (auto group : {QPalette::Active, QPalette::Inactive})
      EXPECT_EQ(label->palette().color(group, QPalette::WindowText), QColor(255, 255, 0));
    // Disabled, the value is dimmed.
    EXPECT_EQ(label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(128, 128, 0));
  }
  // Runs only when the variable names a directory; the result of the save is not checked.
  if (const char* shots = std::getenv("ORNAVEK_GUI_SHOTS")) Voices()->grab().save(QString(shots) + "/voice-window.png");
}

TEST_F(VoiceListWindowGui, SettingsMenuHasItsIdsTextsSeparatorsAndChecks) {
  struct Item {
    // The number is the command id stored in the action's data, by which the cases find an item
    // again.
    int id;  // 0: separator
    const char* text;
    bool check;
  };
  const Item items[] = {
      {5, "Directory User OVK Recordings", false},
      {10, "Directory User Voice Files", false},
      {15, "Directory Sysex Files", false},
      {16, "Directory MIDI Files", false},
      {20, "Show These Default Directories", false},
      {21, "Save These Default Directories", false},
      {0, "", false},
      {25, "Sysex Buffer Size", false},
      {26, "Sysex Send Intervening Time", false},
      {0, "", false},
      {30, "Sliders Send Continu", true},
      {35, "Use Running Status", true},
      {0, "", false},
      {40, "Search Program Name In Files", false},
      {0, "", false},
      {41, "Use MIDI Output Set In OVK Records", true},
      {42, "Use MIDI Connections Set In User Files", true},
      {43, "Auditioning On Program Changes", true},
      {0, "", false},
      {44, "Import MIDNAM File...", false},
  };
  auto* bar = Voices()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions()[0]->text(), "&Settings");
  QMenu* menu = Voices()->SettingsMenu();
  EXPECT_EQ(bar->actions()[0]->menu(), menu);
  // The list includes the separators, so the size check and the loop cover their places too.
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(items)));
  for (std::size_t i = 0; i < std::size(items); ++i) {
    SCOPED_TRACE(i);
    QAction* action = actions[static_cast<qsizetype>(i)];
    EXPECT_EQ(action->isSeparator(), items[i].id == 0);
    // A separator has no id, text or check to compare.
    if (items[i].id == 0) continue;
    EXPECT_EQ(action->data().toInt(), items[i].id);
    EXPECT_EQ(action->text(), QString::fromLatin1(items[i].text));
    EXPECT_EQ(action->isCheckable(), items[i].check);
    EXPECT_FALSE(action->isChecked());
  }
  // Search is enabled in directory mode only.
  EXPECT_FALSE(ActionWithId(menu, 40)->isEnabled());

  // The checks and the search item show the state record.
  gVoice.slidersSendContinu = true;
  gVoice.useMidiOutputSetInOvk = true;
  gVoice.auditioning = true;
  gVoice.searchEnabled = true;
  Voices()->Refresh();
  for (int id : {30, 41, 43}) EXPECT_TRUE(ActionWithId(menu, id)->isChecked()) << id;
  for (int id : {35, 42}) EXPECT_FALSE(ActionWithId(menu, id)->isChecked()) << id;
  EXPECT_TRUE(ActionWithId(menu, 40)->isEnabled());

  // Choosing a check item shows the check the command leaves, not Qt's own toggle.
  for (int id : {30, 35, 41, 42, 43}) {
    // Triggering a checkable action flips its check before the command is told, so the window has
    // to set the check from the state afterwards.
    ActionWithId(menu, id)->trigger();
    // Read after the trigger, so the case does not demand that the value flipped, only that menu
    // and state agree.
    bool expected = false;
    switch (id) {
      case 30: expected = gVoice.slidersSendContinu; break;
      case 35: expected = gVoice.useRunningStatus; break;
      case 41: expected = gVoice.useMidiOutputSetInOvk; break;
      case 42: expected = gVoice.useMidiConnections; break;
      case 43: expected = gVoice.auditioning; break;
    }
    EXPECT_EQ(ActionWithId(menu, id)->isChecked(), expected) << id;
  }
}

TEST_F(VoiceListWindowGui, SendOnChnOpensTheChannelMenuBesideTheWindow) {
  QMenu* channels = Voices()->ChannelMenu();
  ASSERT_NE(channels, nullptr);
  const QList<QAction*> actions = channels->actions();
  ASSERT_EQ(actions.size(), 16);
  for (int n = 1; n <= 16; ++n) {
    // Ids run from 100 for channel 1 to 115 for channel 16, while the list index starts at 0: the
    // tenth action has index 9, id 109 and text "10".
    EXPECT_EQ(actions[n - 1]->data().toInt(), 99 + n);
    EXPECT_EQ(actions[n - 1]->text(), QString::number(n));
  }

  ShowVoices();
  Voices()->move(20, 30);
  // The button starts disabled, and a disabled button ignores the click below.
  gVoice.sendOnChnEnabled = true;
  Voices()->Refresh();
  // The menu opens 6 pixels right of the 435-pixel client: with x() at 20 its left edge is at 20 +
  // 435 + 6 = 461, level with the window's top.
  EXPECT_EQ(Voices()->ChannelMenuPosition(), QPoint(Voices()->x() + 435 + 6, Voices()->y()));
  auto* toggle = Find<QPushButton>("sendOnChnButton");
  QTest::mouseClick(toggle, Qt::LeftButton);
  // Waiting keeps the event loop running, for up to two seconds, so the menu need not be up the
  // moment the click returns.
  ASSERT_TRUE(QTest::qWaitFor([&] { return channels->isVisible(); }, 2000));
  EXPECT_EQ(channels->pos(), Voices()->ChannelMenuPosition());

  // Dismissed without a choice: nothing is chosen and the toggle stays as the command left it.
  const bool downAfterClick = toggle->isChecked();
  // Compared with the state and not with a fixed value; what matters next is that Escape leaves it
  // unchanged.
  EXPECT_EQ(downAfterClick, gVoice.sendOnChn);
  QTest::keyClick(channels, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !channels->isVisible(); }, 2000));
  EXPECT_EQ(toggle->isChecked(), downAfterClick);
  // Still the value it had after the reset, so the dismissed menu set no channel.
  EXPECT_EQ(gVoice.recordChannel, 0);
}

TEST_F(VoiceListWindowGui, KeypadDigitsInTheVoiceWindowChooseTheMainWindowChannel) {
  ShowVoices();
  QTest::keyClick(Voices(), Qt::Key_1, Qt::KeypadModifier);
  // The two digits make one number, channel 12, which is stored and shown counting from 0, hence
  // 11.
  QTest::keyClick(Voices(), Qt::Key_2, Qt::KeypadModifier);
  EXPECT_EQ(gNotes.outputChannel, 11);
  EXPECT_EQ(gNotes.sendingChannel, 11);
  EXPECT_EQ(Main()->findChild<QSpinBox*>(QStringLiteral("channelSpin"))->value(), 11);
  // From a control of the window as well.
  QTest::keyClick(Find<QListWidget>("voiceList"), Qt::Key_4, Qt::KeypadModifier);
  // The 4 starts a new number and does not extend the 12: channel 4 is stored as 3. The key goes
  // to the list, so the list must not keep keypad digits for itself.
  EXPECT_EQ(gNotes.outputChannel, 3);
}

TEST_F(VoiceListWindowGui, CloseBoxHidesAndVoicesBringsItBackBesideTheMainWindow) {
  // Built hidden, 6 pixels right of the main client area.
  EXPECT_FALSE(Voices()->isVisible());
  // The initial place uses a gap of 6 pixels after the 555-pixel main client; opening with the
  // button uses 8, as checked below.
  EXPECT_EQ(Voices()->pos(), QPoint(Main()->x() + 555 + 6, Main()->y()));
  // The main window is moved first, so the place checked next must come from its current position,
  // not from the one at construction.
  Main()->move(40, 30);
  ShowVoices();
  EXPECT_EQ(Voices()->pos(), QPoint(Main()->x() + 555 + 8, Main()->y()));
  Voices()->close();
  EXPECT_FALSE(Voices()->isVisible());
  // Closing must also clear the flag in the main window's state, not just hide the widget.
  EXPECT_FALSE(gMain.voiceWindowVisible);
  EXPECT_TRUE(Main()->isVisible());
  // Moved away while hidden, to show that opening places the window anew instead of keeping its
  // last position.
  Voices()->move(300, 300);
  ShowVoices();
  EXPECT_TRUE(Voices()->isVisible());
  EXPECT_EQ(Voices()->pos(), QPoint(Main()->x() + 555 + 8, Main()->y()));
}

TEST_F(VoiceListWindowGui, TitleIsEmptyUntilAListIsLoaded) {
  // windowHandle() is null until the native window exists, so the window is shown before its
  // handle is used.
  ShowVoices();
  EXPECT_TRUE(Voices()->windowTitle().isEmpty());
  ASSERT_NE(Voices()->windowHandle(), nullptr);
  // The native window's title is checked as well as the widget's, since that is the one handed to
  // the window system.
  EXPECT_TRUE(Voices()->windowHandle()->title().isEmpty());
  gVoice.title = "Synth - 3 voices";
  Voices()->Refresh();
  EXPECT_EQ(Voices()->windowTitle(), "Synth - 3 voices");
  EXPECT_EQ(Voices()->windowHandle()->title(), "Synth - 3 voices");
  // Going back to empty is checked separately: the old title must not linger on the native window.
  gVoice.title.clear();
  Voices()->Refresh();
  EXPECT_TRUE(Voices()->windowHandle()->title().isEmpty());
}

TEST_F(VoiceListWindowGui, RefreshShowsTheFilledState) {
  FillVoiceState();
  Voices()->Refresh();

  EXPECT_EQ(Voices()->windowTitle(), "Synth - 3 voices");
  auto* list = Find<QListWidget>("voiceList");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(2)->text(), "2 E.Grand");
  EXPECT_EQ(list->currentRow(), 1);
  // Current and selected are separate in Qt's item views, so both are checked.
  EXPECT_TRUE(list->item(1)->isSelected());
  auto* groups = Find<QComboBox>("groupCombo");
  ASSERT_EQ(groups->count(), 3);
  EXPECT_EQ(groups->itemText(2), "Drumkits");
  EXPECT_EQ(groups->currentIndex(), 0);
  auto* records = Find<QComboBox>("recordCombo");
  ASSERT_EQ(records->count(), 2);
  EXPECT_EQ(records->currentIndex(), 1);
  EXPECT_EQ(records->currentText(), "Take 2");

  // Sections at the top, entries under them, the group's entries under the group.
  auto* tree = Find<QTreeWidget>("messageTree");
  // The ten flat entries contain three of depth 0.
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  QTreeWidgetItem* controllers = tree->topLevelItem(0);
  EXPECT_EQ(controllers->text(0), "CONTROLLERS");
  EXPECT_EQ(controllers->data(0, VoiceListWindow::kItemValueRole).toInt(), 3);
  ASSERT_EQ(controllers->childCount(), 2);
  EXPECT_EQ(controllers->child(1)->text(0), "Volume");
  // The item carries the value from the state, 3 * 65536 + 2, as well as its flat index, 2. The
  // index leads from a clicked item back to its entry and is what treeSelected holds.
  EXPECT_EQ(controllers->child(1)->data(0, VoiceListWindow::kItemValueRole).toInt(), 3 * 65536 + 2);
  EXPECT_EQ(controllers->child(1)->data(0, VoiceListWindow::kTreeIndexRole).toInt(), 2);
  EXPECT_EQ(tree->topLevelItem(1)->childCount(), 1);
  QTreeWidgetItem* sysex = tree->topLevelItem(2);
  EXPECT_EQ(sysex->text(0), "SYSEX DEFAULT NAME");
  ASSERT_EQ(sysex->childCount(), 2);
  EXPECT_EQ(sysex->child(0)->childCount(), 0);
  QTreeWidgetItem* group = sysex->child(1);
  EXPECT_EQ(group->text(0), "[GROUP]");
  ASSERT_EQ(group->childCount(), 2);
  EXPECT_EQ(group->child(1)->text(0), "Reverb Room");
  EXPECT_EQ(group->child(1)->data(0, VoiceListWindow::kItemValueRole).toInt(), 6 * 65536 + 3);
  // "Reverb Room" is the second child of its group but the last of the ten flat entries, hence 9.
  EXPECT_EQ(group->child(1)->data(0, VoiceListWindow::kTreeIndexRole).toInt(), 9);
  EXPECT_EQ(tree->currentItem(), controllers->child(1));
  EXPECT_TRUE(controllers->child(1)->isSelected());

  auto* first = Find<QSlider>("firstSlider");
  auto* second = Find<QSlider>("secondSlider");
  EXPECT_EQ(first->value(), 64);
  EXPECT_EQ(second->value(), 127);
  EXPECT_TRUE(first->isEnabled());
  EXPECT_EQ(Find<QLabel>("firstValueLabel")->text(), "64");
  // The label shows the text from the state, while the slider itself stands at 127.
  EXPECT_EQ(Find<QLabel>("secondValueLabel")->text(), "7F");
  EXPECT_TRUE(Find<QLabel>("secondValueLabel")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("sendMsbLsbButton")->isChecked());
  // FillVoiceState() does not set this flag, so it shows the reset value.
  EXPECT_FALSE(Find<QPushButton>("zeroBasedPrgButton")->isChecked());
  EXPECT_TRUE(Find<QPushButton>("recordButton")->isChecked());
  for (const char* name : {"sendOnChnButton", "removeRecordingButton", "playRecordButton", "recordButton"})
    EXPECT_TRUE(Find<QPushButton>(name)->isEnabled()) << name;
  EXPECT_FALSE(Find<QPushButton>("newRecordButton")->isEnabled());

  // A new tree replaces the old one; the same tree keeps its items (and what is expanded).
  tree->expandItem(controllers);
  Voices()->Refresh();
  // Compares the item's address: a rebuilt tree would hold new items, and the expansion just made
  // would be lost with the old ones.
  EXPECT_EQ(tree->topLevelItem(0), controllers);
  EXPECT_TRUE(controllers->isExpanded());
  gVoice.messageTree = {{0, "RPN MESSAGE", 1}, {1, "Fine Tuning", 65536 + 1}};
  // -1 means no entry; the index 2 from before would lie outside the new two-entry list.
  gVoice.treeSelected = -1;
  Voices()->Refresh();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "Fine Tuning");
  EXPECT_TRUE(tree->selectedItems().isEmpty());

  if (const char* path = std::getenv("ORNAVEK_VOICES_SCREENSHOT")) {
    // The state is filled again because the tree was replaced just above; the picture is meant to
    // show the full one.
    FillVoiceState();
    Voices()->Refresh();
    ShowVoices();
    Find<QTreeWidget>("messageTree")->expandAll();
    // Lets the event loop run for 50 ms, so that pending layout and paint events are handled
    // before the grab.
    QTest::qWait(50);
    EXPECT_TRUE(Voices()->grab().save(QString::fromLocal8Bit(path), "PNG"));
  }
}

TEST_F(VoiceListWindowGui, TheLogicsStateChangesAreShown) {
  FillVoiceState();
  // No Refresh() here: the notification alone has to reach the window, as it does when the
  // program's logic changes the state.
  ui::StateChanged();
  EXPECT_EQ(Find<QListWidget>("voiceList")->count(), 3);
  EXPECT_EQ(Voices()->windowTitle(), "Synth - 3 voices");
}

TEST_F(VoiceListWindowGui, EveryControlEventEndsShowingTheState) {
  FillVoiceState();
  Voices()->Refresh();
  // Needed before the clicks, which are aimed at item rectangles in the laid-out, visible lists.
  ShowVoices();
  auto* list = Find<QListWidget>("voiceList");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
  // The row is compared with gVoice rather than with 2, since the command behind the click decides
  // what ends up selected. The checks below follow the same pattern.
  EXPECT_EQ(list->currentRow(), gVoice.voiceList.selected);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->currentRow(), gVoice.voiceList.selected);

  auto* tree = Find<QTreeWidget>("messageTree");
  // The second top-level item, "RPN MESSAGE", is entry 3 of the flat list.
  QTreeWidgetItem* rpn = tree->topLevelItem(1);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(rpn).center());
  ASSERT_NE(tree->currentItem(), nullptr);
  // The current item is fetched anew and not taken from `rpn`, which would dangle if the click had
  // led to a rebuilt tree.
  EXPECT_EQ(tree->currentItem()->data(0, VoiceListWindow::kTreeIndexRole).toInt(), gVoice.treeSelected);

  auto* first = Find<QSlider>("firstSlider");
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Right);
  EXPECT_EQ(first->value(), gVoice.slider1.position);
  // setValue() emits valueChanged() just as a drag does, so the window's handler runs without a
  // simulated mouse.
  Find<QSlider>("secondSlider")->setValue(20);
  EXPECT_EQ(Find<QSlider>("secondSlider")->value(), gVoice.slider2.position);

  auto* groups = Find<QComboBox>("groupCombo");
  groups->setFocus();
  QTest::keyClick(groups, Qt::Key_Down);
  EXPECT_EQ(groups->currentIndex(), gVoice.groupCombo.selected);

  // The channel button is not among these, as its click opens a popup menu; it has a case of its
  // own.
  for (const char* name : {"sendMsbLsbButton", "zeroBasedPrgButton", "removeRecordingButton", "recordButton"}) {
    auto* button = Find<QPushButton>(name);
    QTest::mouseClick(button, Qt::LeftButton);
    // Read after the click, once the button's own toggle and the command have both run.
    const bool shown = button->isChecked();
    const std::string n = name;
    if (n == "sendMsbLsbButton") EXPECT_EQ(shown, gVoice.sendMsbLsb);
    if (n == "zeroBasedPrgButton") EXPECT_EQ(shown, gVoice.zeroBasedPrg);
    if (n == "removeRecordingButton") EXPECT_EQ(shown, gVoice.removeMode);
    if (n == "recordButton") EXPECT_EQ(shown, gVoice.recording);
  }
}

}  // namespace
