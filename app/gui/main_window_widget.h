#pragma once
#include <QWidget>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollBar;
class QSpinBox;
class KeyboardCanvas;
class MonitorView;
class VoiceListWindow;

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
  void SyncVoiceWindow();

  VoiceListWindow* voices_;
  QListWidget* midiIn_;
  QListWidget* midiOut_;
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
