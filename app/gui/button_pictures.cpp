/*
 * Paints each picture with QPainter onto a fresh transparent square and returns it by value;
 * nothing is kept between calls. As these are QPixmaps, the GUI application object has to exist
 * before the first call. Coordinates are fitted to the fixed picture sizes, so a new size means
 * new coordinates.
 */
#include "app/gui/button_pictures.h"

#include <QPainter>

namespace {

QPixmap Blank(int size) {
  QPixmap picture(size, size);
  // A new QPixmap has undefined pixels, so this fill must come before any drawing.
  picture.fill(Qt::transparent);
  return picture;
}

}  // namespace

QPixmap ScissorsPicture() {
  QPixmap picture = Blank(16);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // Two blades crossing at the pivot, the finger rings below them.
  painter.setPen(QPen(QColor(96, 96, 104), 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(5.0, 1.0), QPointF(10.6, 10.0));
  painter.drawLine(QPointF(11.0, 1.0), QPointF(5.4, 10.0));
  painter.setPen(QPen(QColor(0, 0, 0), 1.6));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(4.2, 12.2), 2.6, 2.6);
  painter.drawEllipse(QPointF(11.8, 12.2), 2.6, 2.6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0));
  // The blades cross at x = 8, which is 3 / 5.6 of the way down their 9-pixel drop, so y is about
  // 5.8. Move the pivot along with them.
  painter.drawEllipse(QPointF(8.0, 5.8), 1.1, 1.1);
  return picture;
}

QPixmap WhiteSquarePicture() {
  QPixmap picture = Blank(11);
  QPainter painter(&picture);
  painter.setPen(QColor(64, 64, 64));
  painter.setBrush(Qt::white);
  // An outline one pixel wide covers one pixel more than the given size: 10 by 10 fills columns
  // and rows 0 to 10.
  painter.drawRect(0, 0, 10, 10);
  return picture;
}

QPixmap GreenTrianglePicture() {
  QPixmap picture = Blank(11);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 96, 0), 1.0));
  painter.setBrush(QColor(0, 176, 0));
  const QPointF corners[] = {{1.5, 0.5}, {10.5, 5.5}, {1.5, 10.5}};
  painter.drawPolygon(corners, 3);
  return picture;
}

QPixmap RedDiscPicture() {
  QPixmap picture = Blank(11);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(160, 0, 0), 1.0));
  painter.setBrush(QColor(255, 0, 0));
  // Half of the pen lies outside the rectangle, so the disc reaches from 0 to 11 and is not cut
  // off.
  painter.drawEllipse(QRectF(0.5, 0.5, 10.0, 10.0));
  return picture;
}
