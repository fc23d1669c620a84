#pragma once
#include <QWidget>

// The on-screen keyboard: shows the keyboard picture and the progress strip under it and
// hands pointer events to the keyboard logic.
class KeyboardCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit KeyboardCanvas(QWidget* parent = nullptr);
};
