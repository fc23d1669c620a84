#include "app/main_window.h"
#pragma once
#include "app/main_window.h"
#include <QListWidget>
#include "app/main_window.h"
#include <QWidget>
#include "app/main_window.h"
#include <functional>
#include "app/main_window.h"

#include "app/main_window.h"
class QCheckBox;
#include "app/main_window.h"
class QFrame;
#include "app/main_window.h"
class QLabel;
#include "app/main_window.h"
class QLineEdit;
#include "app/main_window.h"
class QPushButton;
#include "app/main_window.h"
class QScrollBar;
#include "app/main_window.h"
class QSpinBox;
#include "app/main_window.h"
class KeyboardCanvas;
#include "app/main_window.h"
struct ListBoxState;
#include "app/main_window.h"
class MonitorView;
#include "app/main_window.h"
class VoiceListWindow;
#include "app/main_window.h"
struct ListBoxState;
#include "app/main_window.h"

#include "app/main_window.h"
// A port list. Its highlight is the open port and nothing else: the user's clicks and keys
#include "app/main_window.h"
// never change the selection themselves, they choose a port (`portChosen`), and the window
#include "app/main_window.h"
// then shows the port that is open. A click on an item, the arrow and paging keys (the
#include "app/main_window.h"
// item they move to) and Return or Enter (the current item) choose; a click below the
#include "app/main_window.h"
// items chooses nothing.
#include "app/main_window.h"
class PortListWidget : public QListWidget {
#include "app/main_window.h"
  Q_OBJECT
#include "app/main_window.h"
 public:
#include "app/main_window.h"
  explicit PortListWidget(QWidget* parent);
#include "app/main_window.h"
  // Shows `row` as the one highlighted and current item; -1 highlights none.
#include "app/main_window.h"
  void ShowOpenPort(int row);
#include "app/main_window.h"

#include "app/main_window.h"
 signals:
#include "app/main_window.h"
  void portChosen(int row);
#include "app/main_window.h"

#include "app/main_window.h"
 protected:
#include "app/main_window.h"
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
#include "app/main_window.h"
  void keyPressEvent(QKeyEvent* event) override;
#include "app/main_window.h"
  void focusInEvent(QFocusEvent* event) override;
#include "app/main_window.h"
};
#include "app/main_window.h"

#include "app/main_window.h"
// The main window: the controls at their fixed places, each event handed to its command
#include "app/main_window.h"
// in app/main_window.h, and the controls' state shown from gMain after every command.
#include "app/main_window.h"
class MainWindowWidget : public QWidget {
#include "app/main_window.h"
  Q_OBJECT
#include "app/main_window.h"
 public:
#include "app/main_window.h"
  explicit MainWindowWidget(VoiceListWindow* voices, QWidget* parent = nullptr);
#include "app/main_window.h"

#include "app/main_window.h"
  // Shows gMain (and the monitor list's colour) in the controls.
#include "app/main_window.h"
  void SyncFromState();
#include "app/main_window.h"
  MonitorView* Monitor() const { return monitor_; }
#include "app/main_window.h"

#include "app/main_window.h"
 protected:
#include "app/main_window.h"
  void closeEvent(QCloseEvent* event) override;
#include "app/main_window.h"
  void resizeEvent(QResizeEvent* event) override;
#include "app/main_window.h"

#include "app/main_window.h"
 private:
#include "app/main_window.h"
  // Runs a command unless a Play Notes run holds the windows, then shows the new state.
#include "app/main_window.h"
  void Command(const std::function<void()>& command);
#include "app/main_window.h"
  void SyncList(PortListWidget* list, const ListBoxState& state, int highlighted);
#include "app/main_window.h"
  void SyncVoiceWindow();
#include "app/main_window.h"

#include "app/main_window.h"
  VoiceListWindow* voices_;
#include "app/main_window.h"
  PortListWidget* midiIn_;
#include "app/main_window.h"
  PortListWidget* midiOut_;
#include "app/main_window.h"
  QSpinBox* channelSpin_;
#include "app/main_window.h"
  QScrollBar* velocityScroll_;
#include "app/main_window.h"
  QLabel* noteLabel_;
#include "app/main_window.h"
  QLineEdit* velocityField_;
#include "app/main_window.h"
  QCheckBox* cLink_;
#include "app/main_window.h"
  QCheckBox* inputLock_;
#include "app/main_window.h"
  QCheckBox* outputLock_;
#include "app/main_window.h"
  QFrame* playPanel_;
#include "app/main_window.h"
  QPushButton* playButton_;
#include "app/main_window.h"
  QPushButton* syxShow_;
#include "app/main_window.h"
  QPushButton* filter_;
#include "app/main_window.h"
  QPushButton* syxSave_;
#include "app/main_window.h"
  QPushButton* syxSend_;
#include "app/main_window.h"
  MonitorView* monitor_;
#include "app/main_window.h"
  KeyboardCanvas* keyboard_;
#include "app/main_window.h"
  std::string shownVelocityText_;
#include "app/main_window.h"
};
