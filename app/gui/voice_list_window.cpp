/*
 * Draws the voice-list window from the global gVoice and turns its control events into command
 * calls. The constructor places the controls and wires their signals through Command, which drops
 * the event while input is blocked, and otherwise runs the command, redraws from gVoice and emits
 * commandRun. Because a redraw follows each command, sliders and toggles are set under signal
 * blockers, so a redraw can't start another command. A filter on the application object adds the
 * mouse and key events that the controls' own signals don't tell of. The close box hides the
 * window and keeps the object.
 */
#include "app/gui/voice_list_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/gui/button_pictures.h"
#include "app/gui/controls.h"
#include "app/gui/window_caption.h"
#include "app/main_window.h"
#include "app/voice_window.h"
#include "keyboard/keyboard_play.h"

namespace {

// The list box reports Enter on an item and a keyboard move to another item as it reports
// a click. (Qt's own activation signal would also come with every single click on desktops
// set to open items with one click.)
class VoiceListBox : public QListWidget {
 public:
  using QListWidget::QListWidget;
  // Receives the row number. It may be empty, so both callers test it; the window sets it after
  // building the box.
  std::function<void(int)> itemByKey;

 protected:
  // Compares the current row before and after the base class has handled the key. Down from row 3
  // reports row 4; Down on the last row moves nothing and reports nothing.
  void keyPressEvent(QKeyEvent* event) override {
    const int before = currentRow();
    // With no current item the row is -1, and Enter goes on to the base class instead.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && before >= 0) {
      if (itemByKey) itemByKey(before);
      return;
    }
    QListWidget::keyPressEvent(event);
    if (currentRow() != before && currentRow() >= 0 && itemByKey) itemByKey(currentRow());
  }
};

// One row of the settings menu. The id travels as the action's data and comes back when the item
// is triggered.
struct SettingsItem {
  int id;  // 0: a separator
  const char* text;
  bool check;
};

// The order here is the order on the menu. An item marked true also needs a case in
// ShowMenuChecks, or its check would not follow gVoice.
constexpr SettingsItem kSettingsItems[] = {
    {voicemenu::kRecordingsDirectory, "Directory User OVK Recordings", false},
    {voicemenu::kVoiceDirectory, "Directory User Voice Files", false},
    {voicemenu::kSysexDirectory, "Directory Sysex Files", false},
    {voicemenu::kMidiDirectory, "Directory MIDI Files", false},
    {voicemenu::kShowDirectories, "Show These Default Directories", false},
    {voicemenu::kSaveDirectories, "Save These Default Directories", false},
    {0, nullptr, false},
    {voicemenu::kSysexBufferSize, "Sysex Buffer Size", false},
    {voicemenu::kInterveningTime, "Sysex Send Intervening Time", false},
    {0, nullptr, false},
    {voicemenu::kSlidersSendContinu, "Sliders Send Continu", true},
    {voicemenu::kUseRunningStatus, "Use Running Status", true},
    {0, nullptr, false},
    {voicemenu::kSearchProgramName, "Search Program Name In Files", false},
    {0, nullptr, false},
    {voicemenu::kUseMidiOutputSetInOvk, "Use MIDI Output Set In OVK Records", true},
    {voicemenu::kUseMidiConnections, "Use MIDI Connections Set In User Files", true},
    {voicemenu::kAuditioning, "Auditioning On Program Changes", true},
    {0, nullptr, false},
    {voicemenu::kImportMidnam, "Import MIDNAM File...", false},
};

// A click flips a checkable button before its clicked signal is sent, so the command receives the
// new state.
QPushButton* Toggle(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h,
                    const char* tip = nullptr) {
  auto* button = Button(parent, name, text, x, y, w, h, tip);
  button->setCheckable(true);
  return button;
}

// Without toggle the button springs back and its clicked signal carries nothing of use.
QPushButton* PictureButton(QWidget* parent, const char* name, const QPixmap& picture, int x, int y, const char* tip,
                           bool toggle) {
  auto* button = Button(parent, name, "", x, y, 20, 20, tip);
  button->setIcon(QIcon(picture));
  button->setIconSize(picture.size());
  button->setCheckable(toggle);
  return button;
}

const QColor kDisabledValueText(128, 128, 0);

QLabel* ValueLabel(QWidget* parent, const char* name, int x, int y) {
  auto* label = Place(new QLabel(parent), name, x, y, 24, 20);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  PaintBlackYellow(label);
  // A label whose slider sends nothing for the selection shows it by a dimmed value.
  QPalette palette = label->palette();
  // Only the disabled colour group is changed, so ShowSlider switches the colour simply by
  // enabling or disabling the label.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, kDisabledValueText);
  label->setPalette(palette);
  return label;
}

QSlider* Slider(QWidget* parent, const char* name, int x, int y) {
  auto* slider = Place(new QSlider(Qt::Horizontal, parent), name, x, y, 185, 20);
  // The range of a MIDI data byte. QSlider clamps to it: a position of 200 would show as 127.
  slider->setRange(0, 127);
  // Ticks were set at every fourth value and then at a frequency of 10, which is what shows.
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTickInterval(10);
  return slider;
}

// The label's text comes from the state, not from the slider's position, so the two may differ.
void ShowSlider(QSlider* slider, QLabel* label, const SliderState& state) {
  {
    // valueChanged is wired to a command; unblocked, showing a new position would run that command
    // and a further Refresh.
    const QSignalBlocker blocker(slider);
    slider->setValue(state.position);
  }
  slider->setEnabled(state.enabled);
  label->setEnabled(state.enabled);
  label->setText(QString::fromStdString(state.label));
}

// Puts back what Qt's own flip has changed. If a click checks the record button but the command
// leaves gVoice.recording false, the button comes up again here.
void ShowToggle(QPushButton* button, bool down, bool enabled) {
  const QSignalBlocker blocker(button);
  button->setChecked(down);
  button->setEnabled(enabled);
}

// The sizes are compared first, so the loop's index is valid in both lists. A field of TreeItem
// that the tree starts to show has to be compared here too, or a change in it alone would not be
// drawn.
bool SameTree(const std::vector<TreeItem>& a, const std::vector<TreeItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].level != b[i].level || a[i].value != b[i].value || a[i].text != b[i].text) return false;
  return true;
}

}  // namespace

// The hints are listed one by one because CustomizeWindowHint turns the default ones off. Controls
// are made first, then connected, and Refresh comes last because it uses nearly all of the control
// pointers. Qt's parent links own the widgets, so the destructor deletes none.
VoiceListWindow::VoiceListWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("voiceListWindow"));

  // The menu bar sits above the client area, as a window menu does; the layout fixes the
  // window to both, so there is nothing to drag.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("voiceMenuBar"));
  layout->setMenuBar(menuBar_);
  settingsMenu_ = menuBar_->addMenu(QStringLiteral("&Settings"));
  settingsMenu_->setObjectName(QStringLiteral("settingsMenu"));
  for (const SettingsItem& item : kSettingsItems) {
    if (item.id == 0) {
      settingsMenu_->addSeparator();
      continue;
    }
    QAction* action = settingsMenu_->addAction(QString::fromLatin1(item.text));
    // Separators get no data, which reads back as 0 and matches no case in ShowMenuChecks.
    action->setData(item.id);
    action->setCheckable(item.check);
  }
  // This menu is not on the menu bar; ClickSendOnChnButton opens it as a pop-up.
  channelMenu_ = new QMenu(this);
  channelMenu_->setObjectName(QStringLiteral("channelMenu"));
  // The item "10" stores kFirstChannel + 9; the triggered handler below turns that back into 10.
  for (int n = 1; n <= 16; ++n) channelMenu_->addAction(QString::number(n))->setData(voicemenu::kFirstChannel + n - 1);

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("voiceClient"));
  client_->setFixedSize(kVoiceClientWidth, kVoiceClientHeight);
  layout->addWidget(client_);

  // In the order of creation, which is also the tab order.
  QWidget* c = client_;
  // Kept in a local, as Refresh never changes this button; the same goes for the Convert button.
  auto* loadVoiceList = Button(c, "loadVoiceListButton", "Load Voice List", 10, 10, 195, 20);
  sendMsbLsb_ = Toggle(c, "sendMsbLsbButton", "Send MSB LSB", 10, 35, 100, 20);
  zeroBasedPrg_ = Toggle(c, "zeroBasedPrgButton", "Zero Based Prg", 115, 35, 90, 20);
  sendOnChn_ = Toggle(c, "sendOnChnButton", "Send On Chn", 350, 90, 75, 20,
                      "Send recording on selected MIDI-channel =>");
  removeRecording_ = PictureButton(c, "removeRecordingButton", ScissorsPicture(), 225, 90,
                                   "Remove shown recording parts by selecting each part. ", true);
  newRecord_ = PictureButton(c, "newRecordButton", WhiteSquarePicture(), 250, 90, "Start a complete new OVK Record.",
                             false);
  playRecord_ = PictureButton(c, "playRecordButton", GreenTrianglePicture(), 275, 90,
                              "Play complete record at current midi-output.", false);
  record_ = PictureButton(c, "recordButton", RedDiscPicture(), 300, 90, "Record all following selections.", true);
  firstValue_ = ValueLabel(c, "firstValueLabel", 220, 10);
  secondValue_ = ValueLabel(c, "secondValueLabel", 220, 35);
  recordCombo_ = Place(new QComboBox(c), "recordCombo", 220, 60, 150, 20);
  recordCombo_->setEditable(true);
  recordCombo_->setInsertPolicy(QComboBox::NoInsert);  // the record commands add the names
  auto* convert = Button(c, "convertButton", "Convert", 374, 60, 50, 20,
                         "Convert the current OVK Record into a MIDI-file");
  firstSlider_ = Slider(c, "firstSlider", 245, 10);
  secondSlider_ = Slider(c, "secondSlider", 245, 35);
  groupCombo_ = Place(new QComboBox(c), "groupCombo", 10, 60, 195, 20);
  // The local keeps the derived type, since the member is a plain QListWidget without itemByKey.
  auto* voiceList = Place(new VoiceListBox(c), "voiceList", 5, 90, 205, 540);
  voiceList_ = voiceList;
  voiceList_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets the view measure one row for all, which holds only while every row has the same height.
  voiceList_->setUniformItemSizes(true);
  messageTree_ = Place(new QTreeWidget(c), "messageTree", 220, 115, 205, 515);
  messageTree_->setHeaderHidden(true);
  messageTree_->setColumnCount(1);
  messageTree_->setSelectionMode(QAbstractItemView::SingleSelection);

  connect(loadVoiceList, &QPushButton::clicked, this, [this] { Command(ClickLoadVoiceList); });
  connect(sendMsbLsb_, &QPushButton::clicked, this, [this](bool down) { Command([&] { ClickSendMsbLsb(down); }); });
  connect(zeroBasedPrg_, &QPushButton::clicked, this, [this](bool down) { Command([&] { ClickZeroBasedPrg(down); }); });
  connect(sendOnChn_, &QPushButton::clicked, this, &VoiceListWindow::ClickSendOnChnButton);
  connect(removeRecording_, &QPushButton::clicked, this,
          [this](bool down) { Command([&] { ClickRemoveRecording(down); }); });
  connect(newRecord_, &QPushButton::clicked, this, [this] { Command(ClickNewRecord); });
  connect(playRecord_, &QPushButton::clicked, this, [this] { Command(ClickPlayRecord); });
  connect(record_, &QPushButton::clicked, this, [this](bool down) { Command([&] { ClickRecord(down); }); });
  // Choosing an item opens that record; typing a name opens nothing.
  connect(recordCombo_, &QComboBox::activated, this, [this](int index) {
    // The command takes the name, not the index, and it is read before the refresh can refill the
    // box.
    const std::string text = recordCombo_->itemText(index).toStdString();
    Command([&] { ChangeRecordCombo(text); });
  });
  connect(convert, &QPushButton::clicked, this, [this] { Command(ClickConvert); });
  connect(firstSlider_, &QSlider::valueChanged, this, [this](int value) { Command([&] { MoveFirstSlider(value); }); });
  connect(secondSlider_, &QSlider::valueChanged, this,
          [this](int value) { Command([&] { MoveSecondSlider(value); }); });
  // activated comes only from the user, also when the same group is chosen again; filling the box
  // in Refresh does not send it.
  connect(groupCombo_, &QComboBox::activated, this, [this](int index) {
    Command([&] { ChooseVoiceGroup(index); });
    // The group chosen is seen from its first voice.
    voiceList_->scrollToTop();
  });
  // One handler for clicks, double clicks and keys. The double click is connected because Qt
  // reports the second press of a quick pair that way.
  auto voiceItem = [this](int row) { Command([&] { ClickVoiceListItem(row); }); };
  connect(voiceList_, &QListWidget::clicked, this, [voiceItem](const QModelIndex& index) { voiceItem(index.row()); });
  connect(voiceList_, &QListWidget::doubleClicked, this,
          [voiceItem](const QModelIndex& index) { voiceItem(index.row()); });
  voiceList->itemByKey = voiceItem;
  connect(messageTree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    // The index is taken out first: the Refresh inside Command may rebuild the tree and delete
    // this item.
    const int index = item->data(0, kTreeIndexRole).toInt();
    Command([&] { ClickMessageTreeItem(index); });
  });
  connect(settingsMenu_, &QMenu::triggered, this, [this](QAction* action) {
    const int id = action->data().toInt();
    Command([&] { RunVoiceMenuCommand(id); });
  });
  connect(channelMenu_, &QMenu::triggered, this, [this](QAction* action) {
    const int n = action->data().toInt() - voicemenu::kFirstChannel + 1;
    Command([&] { ChooseRecordChannel(n); });
  });

  // The window takes its fixed size now, not only when it is first shown.
  layout->activate();
  // Installed on the application, the filter sees the events of every control without being added
  // to each one. The QApplication must therefore exist before this window and outlive it.
  qApp->installEventFilter(this);
  // Called directly rather than through Command, so commandRun is not emitted during construction.
  Refresh();
}

// The filter goes first, so no event reaches eventFilter while the child controls are being
// deleted.
VoiceListWindow::~VoiceListWindow() { qApp->removeEventFilter(this); }

// The one gate between controls and commands. A blocked event changes nothing and emits nothing.
// Otherwise the signal comes last, so its receivers find this window already up to date.
void VoiceListWindow::Command(const std::function<void()>& command) {
  if (keyboard::gKeyboardShown.inputBlocked) return;
  command();
  Refresh();
  emit commandRun();
}

// When Command is blocked, open stays false and no menu appears. The pop-up opens after the
// refresh, and popup returns at once; the choice arrives later through the menu's triggered
// signal.
void VoiceListWindow::ClickSendOnChnButton(bool down) {
  bool open = false;
  Command([&] { open = ClickSendOnChn(down); });
  // Dismissed without a choice, the pop-up leaves the toggle as the command left it.
  if (open) channelMenu_->popup(ChannelMenuPosition());
}

// For a window at (100, 50) with its 435 wide client area this gives (541, 50).
QPoint VoiceListWindow::ChannelMenuPosition() const { return {x() + client_->width() + 6, y()}; }

// Most controls are simply set again each time. The tree and the record box have functions of
// their own because they compare with what was shown last.
void VoiceListWindow::Refresh() {
  SetWindowCaption(this, QString::fromStdString(gVoice.title));
  ShowListBox(voiceList_, gVoice.voiceList);
  ShowComboBox(groupCombo_, gVoice.groupCombo);
  ShowTree();
  ShowRecordCombo();
  ShowSlider(firstSlider_, firstValue_, gVoice.slider1);
  ShowSlider(secondSlider_, secondValue_, gVoice.slider2);
  ShowToggle(sendMsbLsb_, gVoice.sendMsbLsb, true);
  ShowToggle(zeroBasedPrg_, gVoice.zeroBasedPrg, true);
  ShowToggle(sendOnChn_, gVoice.sendOnChn, gVoice.sendOnChnEnabled);
  ShowToggle(removeRecording_, gVoice.removeMode, gVoice.removeEnabled);
  newRecord_->setEnabled(gVoice.newRecordEnabled);
  playRecord_->setEnabled(gVoice.playRecordEnabled);
  ShowToggle(record_, gVoice.recording, gVoice.recordEnabled);
  ShowMenuChecks();
}

// Rebuilds the items only when the list differs from the copy in shownTree_, so branches the user
// has opened stay open across other commands. The selection is checked on every call.
void VoiceListWindow::ShowTree() {
  const QSignalBlocker blocker(messageTree_);
  if (!SameTree(shownTree_, gVoice.messageTree)) {
    messageTree_->clear();
    // These pointers died with the clear above, so both must be emptied together.
    treeItems_.clear();
    QTreeWidgetItem* section = nullptr;
    QTreeWidgetItem* group = nullptr;
    for (std::size_t i = 0; i < gVoice.messageTree.size(); ++i) {
      const TreeItem& entry = gVoice.messageTree[i];
      QTreeWidgetItem* parent = nullptr;
      // Levels 0, 1, 2, 0, 2 give a section holding a group with one entry, then a section holding
      // its entry directly. Deeper levels also hang under the group, and an entry before any
      // section becomes a top-level item.
      if (entry.level >= 2) parent = group ? group : section;
      if (entry.level == 1) parent = section;
      auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(messageTree_);
      item->setText(0, QString::fromStdString(entry.text));
      item->setData(0, kItemValueRole, entry.value);
      item->setData(0, kTreeIndexRole, static_cast<int>(i));
      if (entry.level <= 0) {
        section = item;
        // Otherwise a level 2 entry right after this section would land in the previous section's
        // group.
        group = nullptr;
      } else if (entry.level == 1) {
        group = item;
      }
      treeItems_.push_back(item);
    }
    shownTree_ = gVoice.messageTree;
  }
  const int selected = gVoice.treeSelected;
  if (selected >= 0 && selected < static_cast<int>(treeItems_.size())) {
    // Both tests are needed: clearSelection leaves the current item in place, so an item can be
    // current without being selected.
    if (messageTree_->currentItem() != treeItems_[static_cast<std::size_t>(selected)] ||
        !treeItems_[static_cast<std::size_t>(selected)]->isSelected())
      messageTree_->setCurrentItem(treeItems_[static_cast<std::size_t>(selected)]);
  } else {
    messageTree_->clearSelection();
  }
}

// With "Song" shown last and "So" typed since, the text stays "So" while gVoice still says "Song".
// It is replaced when gVoice names another text, or when refilling the list has disturbed the
// field.
void VoiceListWindow::ShowRecordCombo() {
  const QString before = recordCombo_->currentText();
  ShowComboBox(recordCombo_, gVoice.recordCombo);
  // What is being typed stays until the commands give the field another text.
  if (gVoice.recordComboText != shownRecordText_ || recordCombo_->currentText() != before) {
    shownRecordText_ = gVoice.recordComboText;
    const QSignalBlocker blocker(recordCombo_);
    // Setting an equal text again would move the cursor to its end.
    if (recordCombo_->currentText() != QString::fromStdString(shownRecordText_))
      recordCombo_->setEditText(QString::fromStdString(shownRecordText_));
  }
}

// setChecked sends toggled, not triggered, so this never runs a menu command. The search item is
// the exception here: it is enabled or disabled, not checked.
void VoiceListWindow::ShowMenuChecks() {
  for (QAction* action : settingsMenu_->actions()) {
    switch (action->data().toInt()) {
      case voicemenu::kSlidersSendContinu: action->setChecked(gVoice.slidersSendContinu); break;
      case voicemenu::kUseRunningStatus: action->setChecked(gVoice.useRunningStatus); break;
      case voicemenu::kUseMidiOutputSetInOvk: action->setChecked(gVoice.useMidiOutputSetInOvk); break;
      case voicemenu::kUseMidiConnections: action->setChecked(gVoice.useMidiConnections); break;
      case voicemenu::kAuditioning: action->setChecked(gVoice.auditioning); break;
      case voicemenu::kSearchProgramName: action->setEnabled(gVoice.searchEnabled); break;
      default: break;
    }
  }
}

bool VoiceListWindow::SliderHasFocus() const { return firstSlider_->hasFocus() || secondSlider_->hasFocus(); }

// Only observes: the base class answers false, so the event still goes on to its control. It runs
// before the control handles the event, and for the whole program, hence the cheap type test
// first.
bool VoiceListWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::KeyRelease)
    return QWidget::eventFilter(watched, event);
  // Native window objects get mouse events too and fail the cast. The window test leaves out the
  // main window and open menus, which are windows of their own.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QWidget::eventFilter(watched, event);

  if (type == QEvent::KeyRelease) {
    // The focused control gets the key first; its parents see it again when it is ignored.
    auto* key = static_cast<QKeyEvent*>(event);
    // A held key sends repeated releases; only the final one counts.
    if (!key->isAutoRepeat() && widget == QApplication::focusWidget() && SliderHasFocus())
      Command(KeyReleaseOnFocusedSlider);
    return QWidget::eventFilter(watched, event);
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return QWidget::eventFilter(watched, event);
  // A press on a label is passed to the client area with the same type and timestamp and is
  // skipped there. A release differs in type, so it counts even at an equal time.
  if (static_cast<int>(type) == lastMouseType_ && mouse->timestamp() == lastMouseTime_)
    return QWidget::eventFilter(watched, event);
  lastMouseType_ = static_cast<int>(type);
  lastMouseTime_ = mouse->timestamp();
  // Qt has moved the focus to a clicked control by now.
  if (type == QEvent::MouseButtonPress && voiceList_->hasFocus()) Command(PressOnFocusedVoiceList);
  // The test is on focus, not on the control under the mouse, so a release on a label counts too
  // while a slider keeps the focus.
  if (type == QEvent::MouseButtonRelease && SliderHasFocus()) Command(ReleaseOnFocusedSlider);
  return QWidget::eventFilter(watched, event);
}

// The base class goes first, so the caption is cleared after Qt's own handling. The three events
// are those after which the native title may have been filled in again.
bool VoiceListWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::WinIdChange:
    case QEvent::Show:
    case QEvent::WindowTitleChange: KeepEmptyCaption(this); break;
    default: break;
  }
  return handled;
}

// The ignored event stops Qt's own closing. VoiceWindowClosed is called outside Command, so
// closing works while input is blocked too.
void VoiceListWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
  VoiceWindowClosed();
  emit hiddenByCloseBox();
}
