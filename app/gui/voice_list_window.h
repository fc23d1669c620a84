#pragma once
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "base/shell_state.h"

class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

// The voice-list window: the "&Settings" menu bar over a fixed 435 x 655 client area that
// holds the controls at their places. Every control event goes to its command in
// app/voice_window.h and then gVoice is shown. No sizing border, no minimise or maximise
// box; the close box only hides the window.
class VoiceListWindow : public QWidget {
  Q_OBJECT
 public:
  // Where an item of gVoice.messageTree keeps its item value and its index in that list.
  static constexpr int kItemValueRole = Qt::UserRole;
  static constexpr int kTreeIndexRole = Qt::UserRole + 1;

  explicit VoiceListWindow(QWidget* parent = nullptr);
  ~VoiceListWindow() override;

  // Shows gVoice: title, lists, tree, sliders, buttons and the menu's checks.
  void Refresh();
  QWidget* Client() const { return client_; }
  QMenu* SettingsMenu() const { return settingsMenu_; }
  QMenu* ChannelMenu() const { return channelMenu_; }
  // Screen position of the channel pop-up: right of the client area, at the window's top.
  QPoint ChannelMenuPosition() const;

 signals:
  void hiddenByCloseBox();
  // A command of this window ran; what it changed in the main window is shown there.
  void commandRun();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The raw mouse and key events of the window's controls.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Command(const std::function<void()>& command);
  void ClickSendOnChnButton(bool down);
  bool SliderHasFocus() const;
  void ShowTree();
  void ShowRecordCombo();
  void ShowMenuChecks();

  QMenuBar* menuBar_;
  QMenu* settingsMenu_;
  QMenu* channelMenu_;
  QWidget* client_;
  QPushButton* sendMsbLsb_;
  QPushButton* zeroBasedPrg_;
  QPushButton* sendOnChn_;
  QPushButton* removeRecording_;
  QPushButton* newRecord_;
  QPushButton* playRecord_;
  QPushButton* record_;
  QLabel* firstValue_;
  QLabel* secondValue_;
  QComboBox* recordCombo_;
  QSlider* firstSlider_;
  QSlider* secondSlider_;
  QComboBox* groupCombo_;
  QListWidget* voiceList_;
  QTreeWidget* messageTree_;
  std::vector<TreeItem> shownTree_;
  std::vector<QTreeWidgetItem*> treeItems_;  // in gVoice.messageTree order
  std::string shownRecordText_;
  // Qt hands a mouse event that a control ignores on to its parents; it counts once.
  int lastMouseType_ = 0;
  unsigned long long lastMouseTime_ = 0;
};
