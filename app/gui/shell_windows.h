#pragma once
// The program's two windows and what ties them to the logic: the start-up steps, the
// dialog seam, the keypad digits of both windows, the activation rule and the blocking of
// input while a Play Notes run or a long send holds the windows.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <string>

class MainWindowWidget;
class VoiceListWindow;

class ShellWindows : public QObject {
  Q_OBJECT
 public:
  // Builds both windows and runs the start-up (which shows the main window and opens the
  // command-line file).
  explicit ShellWindows(const std::string& commandLineFile);
  ~ShellWindows() override;
  ShellWindows(const ShellWindows&) = delete;
  ShellWindows& operator=(const ShellWindows&) = delete;

  MainWindowWidget* Main() const { return main_; }
  VoiceListWindow* Voices() const { return voices_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsProgramWidget(QObject* object) const;
  void OnApplicationState(Qt::ApplicationState state);
  // While a long send runs: true for an event the windows must not act on.
  bool FilterDuringLongSend(QObject* watched, QEvent* event);

  VoiceListWindow* voices_;
  MainWindowWidget* main_;
  bool active_ = false;
  // The button last pressed (a long send started by it stops at its next click).
  QPointer<QWidget> starter_;
};
