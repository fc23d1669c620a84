/*
 * Builds the main window's controls at fixed places and keeps them in step with the program's
 * global state. A user action goes through Command, which runs the logic's function and then calls
 * SyncFromState to copy the state back into the controls; the controls themselves decide nothing.
 * Because that copying must not look like user input, it blocks the signals that would start
 * another command. The port lists follow the same idea: they report a chosen row, and their
 * highlight is set from the state.
 */
#include "app/gui/main_window_widget.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>

#include "app/gui/controls.h"
#include "app/gui/keyboard_canvas.h"
#include "app/gui/gui_style.h"
#include "app/gui/monitor_view.h"
#include "app/gui/voice_list_window.h"
#include "app/main_window.h"
#include "midi_io/ports.h"
#include "monitor/input_decoder.h"
#include "midi_io/sending.h"
#include "base/shell_state.h"
#include "app/startup.h"
#include "keyboard/keyboard_play.h"

namespace {

QLabel* Heading(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  auto* label = Place(new QLabel(QString::fromLatin1(text), parent), name, x, y, w, h);
  label->setAlignment(Qt::AlignCenter);
  PaintBlackYellow(label);
  return label;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h, const char* tip) {
  return Place(new QCheckBox(QString::fromLatin1(text), parent), name, x, y, w, h, tip);
}

PortListWidget* PortList(QWidget* parent, const char* name, int x, int y) {
  // Both port lists get the same size, 200 by 105.
  return Place(new PortListWidget(parent), name, x, y, 200, 105);
}

// The focus frame of an item would look like a highlight of a port that is not open.
class NoFocusFrameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call fills in the option first; only then can the focus flag be taken out. This
    // changes the drawing alone, and the list keeps its keyboard focus.
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
  }
};

// The Filter button's down state: pressed in and amber, so that nobody misses that the
// system and real-time messages are being dropped.
constexpr QColor kFilterDownColour(255, 176, 0);

}  // namespace

PortListWidget::PortListWidget(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setUniformItemSizes(true);
  // A view does not own its delegate, so the list is passed as parent to have it deleted.
  setItemDelegate(new NoFocusFrameDelegate(this));
  // `clicked` also comes for the row that is already current, so a second click on a port is
  // reported again.
  connect(this, &QListWidget::clicked, this, [this](const QModelIndex& index) { emit portChosen(index.row()); });
}

void PortListWidget::ShowOpenPort(int row) {
  if (row >= 0 && row < count()) {
    // The explicit ClearAndSelect goes to the selection model without asking selectionCommand,
    // which would refuse the change. A row may be current but not selected, after an arrow key for
    // example, so both are checked before the call is left out.
    if (currentRow() != row || !item(row)->isSelected()) setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  } else {
    // The current item stays where the user chose (it shows no frame), so that the next
    // arrow key moves on from a port that failed to open.
    clearSelection();
  }
}

// Keeps clicks and keys from changing the selection. They move the current item only, and the
// highlight waits for ShowOpenPort, so a port that was chosen but did not open is never shown as
// open.
QItemSelectionModel::SelectionFlags PortListWidget::selectionCommand(const QModelIndex&, const QEvent*) const {
  return QItemSelectionModel::NoUpdate;
}

void PortListWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter reports the current row even when it has not moved, which lets the user try the same
    // port again.
    if (currentRow() >= 0) emit portChosen(currentRow());
    event->accept();
    return;
  }
  // The base class does the moving, so the rows before and after are compared. An arrow key at the
  // end of the list moves nothing and reports nothing.
  const int before = currentRow();
  QListWidget::keyPressEvent(event);
  if (currentRow() >= 0 && currentRow() != before) emit portChosen(currentRow());
}

void PortListWidget::focusInEvent(QFocusEvent* event) {
  // Qt makes the first item current when the list gets the focus by the keyboard; only the
  // open port may be current.
  const bool hadCurrent = currentIndex().isValid();
  QListWidget::focusInEvent(event);
  // Takes back a current item that only the focus change has set. If it stayed on row 0, the first
  // Down key would go to row 1 and pass over the first port.
  if (!hadCurrent && selectedItems().isEmpty()) selectionModel()->clearCurrentIndex();
}

MainWindowWidget::MainWindowWidget(VoiceListWindow* voices, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      voices_(voices) {
  setObjectName(QStringLiteral("mainWindow"));
  // Fixed width; the height is dragged between the limits.
  setMinimumSize(kMainClientWidth, kMainMinClientHeight);
  // The minimum and maximum widths are equal, which fixes the width and leaves the height free
  // between its two limits.
  setMaximumSize(kMainClientWidth, kMainMaxClientHeight);
  resize(kMainClientWidth, kMainClientHeight);

  // In the order of creation, which is also the tab order.
  midiIn_ = PortList(this, "midiInList", 5, 30);
  midiOut_ = PortList(this, "midiOutList", 350, 30);
  channelSpin_ = Place(new QSpinBox(this), "channelSpin", 210, 30, 60, 40,
                       "Set MIDI Output Channel.(0 = Channel 1, etc.)");
  // Channels count from 0 here, so 15 stands for channel 16.
  channelSpin_->setRange(0, 15);
  channelSpin_->setAlignment(Qt::AlignCenter);
  velocityScroll_ = Place(new QScrollBar(Qt::Horizontal, this), "velocityScroll", 242, 105, 100, 20,
                          "Set Velocity or volume for played notes.");
  velocityScroll_->setRange(0, 127);
  velocityScroll_->setPageStep(1);
  Heading(this, "outHeading", "MIDI OUT PORT", 350, 6, 198, 16);
  Heading(this, "inHeading", "MIDI IN PORT", 5, 6, 198, 16);
  Heading(this, "channelHeading", "SET MIDI CHANNEL", 210, 6, 135, 16);
  noteLabel_ = Place(new QLabel(this), "noteLabel", 210, 80, 58, 20);
  noteLabel_->setAlignment(Qt::AlignCenter);
  noteLabel_->setFrameStyle(QFrame::Box | QFrame::Plain);
  velocityField_ = Place(new QLineEdit(this), "velocityField", 210, 105, 30, 20);
  velocityField_->setAlignment(Qt::AlignCenter);
  velocityField_->setTextMargins(0, 0, 0, 0);
  cLink_ = CheckBox(this, "cLinkBox", "C.Link", 293, 30, 50, 20, "Input Channel Equal for Output.");
  inputLock_ = CheckBox(this, "inputLockBox", "Lock", 118, 140, 40, 20,
                        "If Checked MIDI IN Port will not become released in background.");
  outputLock_ = CheckBox(this, "outputLockBox", "Lock", 394, 140, 40, 20,
                         "If Checked MIDI OUT Port will not become released in background.");
  playPanel_ = Place(new QFrame(this), "playPanel", 270, 80, 72, 20);
  // The panel is one pixel larger than its button on each side. Filling its background makes
  // panelColour, set in SyncFromState, visible as a frame around the button.
  playPanel_->setAutoFillBackground(true);
  playButton_ = Button(playPanel_, "playButton", "Play Notes", 1, 1, 70, 18,
                       "Play note range if a MIDI Out Port is set.");
  auto* syxLoad = Button(this, "syxLoadButton", "Syx Load", 5, 140, 52, 20, "Load a system exclusieve file.");
  syxShow_ = Button(this, "syxShowButton", "Syx Show", 60, 140, 52, 20,
                    "Show system exclusieve data at the bottom of the list.");
  filter_ = Button(this, "filterButton", "Filter", 164, 140, 40, 20, "Filter Realtime Messages (Don't Show.)");
  filter_->setCheckable(true);
  auto* clear = Button(this, "clearButton", "Clear", 210, 140, 40, 20, "The Data from the list will be Erased.");
  auto* copy = Button(this, "copyButton", "Copy", 256, 140, 40, 20, "Data from the list will be Copied... patience...");
  auto* info = Button(this, "infoButton", "Info...", 302, 140, 40, 20);
  auto* noOut = Button(this, "noOutButton", "No Out", 350, 140, 40, 20, "Close active MIDI Output.");
  syxSave_ = Button(this, "syxSaveButton", "Syx Save", 442, 140, 52, 20,
                    "Save the current system exclusieve data into a new file.");
  syxSend_ = Button(this, "syxSendButton", "Syx Send", 498, 140, 52, 20,
                    "Send system exclusieve data to current MIDI-output.");
  auto* voicesButton = Button(this, "voicesButton", "Voices", 293, 50, 50, 20, "Open the Voice List window.");
  // Built 150 high; the first size event (when the window is shown) gives it client - 225.
  monitor_ = Place(new MonitorView(this), "monitorList", 5, kMonitorListTop, 545, 150);
  keyboard_ = new KeyboardCanvas(this);
  keyboard_->setObjectName(QStringLiteral("keyboard"));
  // Only moved, not placed with a size: the canvas fixes its own size in its constructor.
  keyboard_->move(15, 168);

  connect(midiIn_, &PortListWidget::portChosen, this, [this](int row) { Command([&] { ClickInputPort(row); }); });
  connect(midiOut_, &PortListWidget::portChosen, this, [this](int row) { Command([&] { ClickOutputPort(row); }); });
  // valueChanged is also emitted when the program sets the value. SyncFromState therefore blocks
  // signals while it writes to the spin box and the scroll bar.
  connect(channelSpin_, &QSpinBox::valueChanged, this,
          [this](int value) { Command([&] { ChangeChannelSpin(value); }); });
  connect(velocityScroll_, &QScrollBar::valueChanged, this,
          [this](int value) { Command([&] { ScrollVelocity(value); }); });
  // `clicked` comes from the user's action and not from setChecked, and it carries the new check
  // state.
  connect(cLink_, &QCheckBox::clicked, this, [this](bool on) { Command([&] { ClickCLink(on); }); });
  connect(inputLock_, &QCheckBox::clicked, this, [this](bool on) { Command([&] { ClickInputLock(on); }); });
  connect(outputLock_, &QCheckBox::clicked, this, [this](bool on) { Command([&] { ClickOutputLock(on); }); });
  connect(filter_, &QPushButton::clicked, this, [this](bool on) { Command([&] { ClickFilter(on); }); });
  connect(playButton_, &QPushButton::clicked, this, [this] { Command(ClickPlay); });
  connect(syxLoad, &QPushButton::clicked, this, [this] { Command(ClickSyxLoad); });
  connect(syxShow_, &QPushButton::clicked, this, [this] { Command(ClickSyxShow); });
  connect(syxSave_, &QPushButton::clicked, this, [this] { Command(ClickSyxSave); });
  connect(syxSend_, &QPushButton::clicked, this, [this] { Command(ClickSyxSend); });
  connect(clear, &QPushButton::clicked, this, [this] { Command(ClickClear); });
  connect(copy, &QPushButton::clicked, this, [this] { Command(ClickCopy); });
  connect(info, &QPushButton::clicked, this, [this] { Command(ClickInfo); });
  connect(noOut, &QPushButton::clicked, this, [this] { Command(ClickNoOut); });
  connect(voicesButton, &QPushButton::clicked, this, [this] { Command(ClickVoices); });
  connect(monitor_, &QListView::clicked, this,
          [this](const QModelIndex& index) { Command([&] { ClickMonitorLine(index.row()); }); });
  connect(monitor_, &MonitorView::filesDropped, this, [this](const QStringList& paths) {
    std::vector<std::string> files;
    // toStdString gives UTF-8, whatever the system's locale.
    for (const QString& path : paths) files.push_back(path.toStdString());
    Command([&] { DropFiles(files); });
  });
  // Goes to SyncFromState directly, as there is no command to run; the refresh also takes place
  // while inputBlocked holds commands back.
  connect(voices_, &VoiceListWindow::hiddenByCloseBox, this, [this] { SyncFromState(); });

  // Has to come last, since it writes to nearly every control made above.
  SyncFromState();
}

// The one way from a control to the logic. While inputBlocked is set, the action is dropped and
// not kept for later. Otherwise the whole window is refreshed afterwards, because one command can
// change several controls: C.Link, for example, ties the two channels together.
void MainWindowWidget::Command(const std::function<void()>& command) {
  if (keyboard::gKeyboardShown.inputBlocked) return;
  RunCommand(command);
  SyncFromState();
}

void MainWindowWidget::SyncList(PortListWidget* list, const ListBoxState& state, int highlighted) {
  // Covers the rebuild and the highlight alike, including portChosen, which this list emits
  // itself.
  const QSignalBlocker blocker(list);
  // The count is compared first, so the loop below cannot index past state.items; it ends at the
  // first text that differs. Rebuilding only on a difference keeps the scroll position and the
  // current item.
  bool same = list->count() == static_cast<int>(state.items.size());
  for (int i = 0; same && i < list->count(); ++i)
    same = list->item(i)->text() == QString::fromStdString(state.items[static_cast<std::size_t>(i)]);
  if (!same) {
    list->clear();
    for (const auto& item : state.items) list->addItem(QString::fromStdString(item));
  }
  // Done after a rebuild, since clear() drops the selection, and also when the items are the same,
  // since the open port can change on its own.
  list->ShowOpenPort(highlighted);
}

void MainWindowWidget::SyncFromState() {
  SyncList(midiIn_, midiio::gInputPorts, InputPortHighlight());
  SyncList(midiOut_, midiio::gOutputPorts, OutputPortHighlight());
  {
    // The blockers last until the closing brace. Without them setValue would emit valueChanged,
    // which runs a command, which comes back here.
    const QSignalBlocker b1(channelSpin_), b2(velocityScroll_), b3(cLink_), b4(inputLock_), b5(outputLock_),
        b6(filter_);
    channelSpin_->setValue(gMain.channelSpin);
    velocityScroll_->setValue(gMain.velocityScroll);
    cLink_->setChecked(gChannelLink);
    inputLock_->setChecked(midiio::gPortOptions.inputLock);
    outputLock_->setChecked(midiio::gPortOptions.outputLock);
    filter_->setChecked(midiio::gPortOptions.filter);
  }
  {
    // Starts from the parent's palette, not the button's own. When the filter goes off, the
    // untouched copy removes the amber; the font below is reset in the same way.
    QPalette palette = filter_->parentWidget()->palette();
    if (midiio::gPortOptions.filter) {
      palette.setColor(QPalette::Button, kFilterDownColour);
      palette.setColor(QPalette::ButtonText, Qt::black);
    }
    filter_->setPalette(palette);
    QFont font = filter_->parentWidget()->font();
    font.setBold(midiio::gPortOptions.filter);
    filter_->setFont(font);
  }
  // Typing into the field changes nothing; only a new value from the scroll bar shows.
  if (gMain.velocityText != shownVelocityText_) {
    // The comparison is with the text last written, not with the field. If "100" was shown and the
    // user typed "50", the "50" stays until the state's text becomes something other than "100".
    shownVelocityText_ = gMain.velocityText;
    velocityField_->setText(QString::fromStdString(shownVelocityText_));
  }
  noteLabel_->setText(QString::fromStdString(keyboard::gKeyboardShown.noteLabel));
  syxSave_->setEnabled(gMain.syxSaveEnabled);
  syxShow_->setEnabled(gMain.syxShowEnabled);
  syxSend_->setEnabled(gMain.syxSendEnabled);
  playButton_->setText(QString::fromStdString(gMain.playButtonText));
  // Starts from the panel's own palette, as the Window colour is overwritten on each call and
  // nothing has to be reset.
  QPalette palette = playPanel_->palette();
  palette.setColor(QPalette::Window, FromBgr(gMain.panelColour));
  playPanel_->setPalette(palette);
  SyncVoiceWindow();
}

void MainWindowWidget::SyncVoiceWindow() {
  // Returns when nothing has changed, so that a refresh after some other command does not move an
  // open voice window back to its starting place.
  if (gMain.voiceWindowVisible == voices_->isVisible()) return;
  if (gMain.voiceWindowVisible) {
    WindowPoint at = VoiceWindowShowPosition({x(), y()});
    // Moved before it is shown, so that it does not appear in one place and jump to another. The
    // place is worked out from the main window's present position.
    voices_->move(at.x, at.y);
    voices_->show();
  } else {
    voices_->hide();
  }
}

void MainWindowWidget::closeEvent(QCloseEvent* event) {
  // The window refuses to close while input is blocked or a long send is running; the user has to
  // close it again afterwards.
  if (keyboard::gKeyboardShown.inputBlocked || midiio::longsend::Running()) {
    event->ignore();
    return;
  }
  // Runs before the event is accepted and the event loop is told to end, while the windows still
  // exist.
  ShutDown();
  voices_->hide();
  event->accept();
  // Ends the event loop explicitly with code 0, so the program does not depend on Qt noticing that
  // its last window has closed.
  QCoreApplication::exit(0);
}

void MainWindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // ResizeClient takes the new client height and returns the height for the list. Left, top and
  // width are the same numbers as at creation and have to be changed in both places.
  monitor_->setGeometry(5, kMonitorListTop, 545, ResizeClient(height()));
}
