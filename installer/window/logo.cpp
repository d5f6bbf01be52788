/*
 * Paints the logo into a transparent square pixmap of the given side, drawing on a 64-unit grid
 * scaled to fit. It fills a rounded square, a white Z outline path, and a small dot near the top
 * right.
 */
#include "installer/window/logo.h"

#include <QPainter>
#include <QPainterPath>

namespace installer {

QPixmap zurbex_logo(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Example: a size of 56 scales by 0.875, so the 60-unit square becomes 52.5 pixels wide.
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x0b, 0x4f, 0x8a));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  QPainterPath z;
  z.moveTo(14, 18);
  z.lineTo(50, 18);
  z.lineTo(50, 24);
  z.lineTo(24, 46);
  z.lineTo(50, 46);
  z.lineTo(50, 52);
  z.lineTo(14, 52);
  z.lineTo(14, 46);
  z.lineTo(40, 24);
  z.lineTo(14, 24);
  z.closeSubpath();
  painter.setBrush(Qt::white);
  painter.drawPath(z);
  painter.setBrush(QColor(0xf2, 0xa9, 0x00));
  painter.drawEllipse(QPointF(50, 14), 5, 5);
  return pixmap;
}

}  // namespace installer
