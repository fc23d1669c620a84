#pragma once
#include <QWidget>

// The voice-list window: a fixed 435 x 655 client area without minimise, maximise or
// sizing border. Its close box only hides it. Its controls come with the voice lists.
class VoiceListWindow : public QWidget {
  Q_OBJECT
 public:
  explicit VoiceListWindow(QWidget* parent = nullptr);

 signals:
  void hiddenByCloseBox();

 protected:
  void closeEvent(QCloseEvent* event) override;
};
