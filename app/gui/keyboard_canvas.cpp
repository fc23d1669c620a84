/*
 * Connects the keyboard logic to a Qt widget in both directions. Mouse events go to the logic as
 * canvas events; the logic asks for repaints and starts or stops the run timer through callbacks
 * registered here. Painting copies the logic's pictures into one frame image and draws that. The
 * callbacks are global to the logic, so a canvas removes them when it is destroyed, unless a newer
 * one has replaced them.
 */
#include "app/gui/keyboard_canvas.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "keyboard/keyboard_play.h"
#include "smf/playback.h"

namespace {

// The canvas whose repaint and run timer the logic calls; the newest one wins.
KeyboardCanvas* gCurrentCanvas = nullptr;

// 0xBBGGRR (the logic's pictures) to 0xFFRRGGBB (QImage::Format_RGB32).
void CopyRows(const Image24& from, QImage& to, int firstRow, int rows) {
  // Copies no more than the source has and the target can take, so a picture of another size is
  // cut, not read or written out of bounds.
  const int height = std::min(rows, from.height);
  const int width = std::min(from.width, to.width());
  for (int y = 0; y < height && firstRow + y < to.height(); ++y) {
    auto* out = reinterpret_cast<QRgb*>(to.scanLine(firstRow + y));
    const std::uint32_t* in = &from.pixels[std::size_t(y) * from.width];
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = in[x];
      // Swaps red and blue and sets the top byte: 0x123456 becomes 0xFF563412.
      out[x] = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
  }
}

void Forward(keyboard::CanvasEventType type, const QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // buttons() is the state after the event, so the left button is already missing from it on its
  // own release.
  keyboard::HandleKeyboardCanvasEvent(type, p.x(), p.y(), (event->buttons() & Qt::LeftButton) != 0);
}

}  // namespace

KeyboardCanvas::KeyboardCanvas(QWidget* parent) : QWidget(parent), frame_(kWidth, kHeight, QImage::Format_RGB32) {
  setFixedSize(kWidth, kHeight);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  // paintEvent covers the whole widget, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  frame_.fill(Qt::white);

  gCurrentCanvas = this;
  keyboard::SetKeyboardCanvasListener([this] { update(); });
  // Qt's default coarse timer may be off by 5 percent, which would make the notes uneven.
  runTimer_.setTimerType(Qt::PreciseTimer);
  connect(&runTimer_, &QTimer::timeout, this, [] { keyboard::PlayNotesTick(); });
  // These callbacks hold `this`; the destructor has to clear them.
  keyboard::SetNoteRunTimer({[this](int periodMs) { runTimer_.start(periodMs); }, [this] { runTimer_.stop(); }});
}

KeyboardCanvas::~KeyboardCanvas() {
  // A newer canvas has put its own callbacks in place, and clearing them here would cut it off.
  if (gCurrentCanvas != this) return;
  gCurrentCanvas = nullptr;
  keyboard::SetKeyboardCanvasListener({});
  keyboard::SetNoteRunTimer({});
}

void KeyboardCanvas::paintEvent(QPaintEvent*) {
  const Image24& keyboard = keyboard::KeyboardPicture();
  // The keyboard's height decides where the strip starts: 42 rows leave 45 - 42 = 3 for it.
  CopyRows(keyboard, frame_, 0, keyboard.height);
  // The strip under the keyboard belongs to the playback.
  CopyRows(smf::ProgressStrip(), frame_, keyboard.height, kHeight - keyboard.height);
  QPainter painter(this);
  painter.drawImage(0, 0, frame_);
}

void KeyboardCanvas::mousePressEvent(QMouseEvent* event) {
  // Other buttons are still reported, but as Other, so they do not count as a left press.
  Forward(event->button() == Qt::LeftButton ? keyboard::CanvasEventType::LeftPress : keyboard::CanvasEventType::Other,
          event);
}

// A second click arrives as a double click; it is one more press, so that every release
// has its press and no note is left sounding.
void KeyboardCanvas::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void KeyboardCanvas::mouseMoveEvent(QMouseEvent* event) { Forward(keyboard::CanvasEventType::Move, event); }

void KeyboardCanvas::mouseReleaseEvent(QMouseEvent* event) {
  Forward(event->button() == Qt::LeftButton ? keyboard::CanvasEventType::LeftRelease : keyboard::CanvasEventType::Other,
          event);
}

void KeyboardCanvas::enterEvent(QEnterEvent* event) {
  const QPoint p = event->position().toPoint();
  keyboard::HandleKeyboardCanvasEvent(keyboard::CanvasEventType::Enter, p.x(), p.y(), false);
}

void KeyboardCanvas::leaveEvent(QEvent*) {
  // A leave event carries no position, so 0, 0 only fills the arguments.
  keyboard::HandleKeyboardCanvasEvent(keyboard::CanvasEventType::Leave, 0, 0, false);
}
