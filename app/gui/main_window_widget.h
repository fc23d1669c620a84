#pragma once
#include <QListWidget>
#include <QWidget>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QSpinBox;
class KeyboardCanvas;
struct ListBoxState;
class MonitorView;
class VoiceListWindow;
struct ListBoxState;

// A port list. Its highlight is the open port and nothing else: the user's clicks and keys
// never change the selection themselves, they choose a port (`portChosen`), and the window
// then shows the port that is open. A click on an item, the arrow and paging keys (the
// item they move to) and Return or Enter (the current item) choose; a click below the
// items chooses nothing.
class PortListWidget : public QListWidget {
  Q_OBJECT
 public:
  explicit PortListWidget(QWidget* parent);
  // Shows `row` as the one highlighted and current item; -1 highlights none.
  void ShowOpenPort(int row);

 signals:
  void portChosen(int row);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
};

// The main window: the controls at their fixed places, each event handed to its command
// in app/main_window.h, and the controls' state shown from gMain after every command.
class MainWindowWidget : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindowWidget(VoiceListWindow* voices, QWidget* parent = nullptr);

  // Shows gMain (and the monitor list's colour) in the controls.
  void SyncFromState();
  MonitorView* Monitor() const { return monitor_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Runs a command unless a Play Notes run holds the windows, then shows the new state.
  void Command(const std::function<void()>& command);
  void SyncList(PortListWidget* list, const ListBoxState& state, int highlighted);
  void SyncVoiceWindow();

  VoiceListWindow* voices_;
  PortListWidget* midiIn_;
  PortListWidget* midiOut_;
  QSpinBox* channelSpin_;
  QScrollBar* velocityScroll_;
  QLabel* noteLabel_;
  QLineEdit* velocityField_;
  QCheckBox* cLink_;
  QCheckBox* inputLock_;
  QCheckBox* outputLock_;
  QFrame* playPanel_;
  QPushButton* playButton_;
  QPushButton* syxShow_;
  QPushButton* filter_;
  QPushButton* syxSave_;
  QPushButton* syxSend_;
  MonitorView* monitor_;
  KeyboardCanvas* keyboard_;
  std::string shownVelocityText_;
};
