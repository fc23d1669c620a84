#pragma once
#include <QImage>
#include <QTimer>
#include <QWidget>

// The on-screen keyboard: shows the keyboard picture (rows 0 to 41) and the progress strip
// under it (rows 42 to 44) and hands pointer events to the keyboard logic. It also drives
// the Play Notes run with a main-thread timer. Never takes the keyboard focus.
//
// Pointer capture while a button is held is Qt's implicit grab: moves keep arriving, with
// positions outside the canvas, until the release.
class KeyboardCanvas : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 525;
  static constexpr int kHeight = 45;

  explicit KeyboardCanvas(QWidget* parent = nullptr);
  ~KeyboardCanvas() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QTimer runTimer_;
  QImage frame_;
};
