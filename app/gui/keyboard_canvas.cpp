#include "app/gui/keyboard_canvas.h"

KeyboardCanvas::KeyboardCanvas(QWidget* parent) : QWidget(parent) { setFixedSize(525, 45); }
