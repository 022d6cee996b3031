/*
 * Paints the program's icon in code at seven sizes. Each pixmap is drawn in the 64 by 64 design
 * units, scaled to its size: a rounded dark square, two thin guide lines, then the two signal
 * traces. AppIcon gathers the pixmaps into one QIcon, from which Qt picks the size it needs.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace {

// The SVG's polyline points, in its 64 by 64 view box; CAN_L is CAN_H
// mirrored about the recessive level y = 32.
constexpr QPointF kCanHigh[] = {{8, 32},  {14, 32}, {14, 20}, {26, 20}, {26, 32}, {32, 32}, {32, 20},
                                {38, 20}, {38, 32}, {46, 32}, {46, 20}, {52, 20}, {52, 32}, {56, 32}};

QPixmap Picture(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Design units to pixels: size 16 scales by 0.25, size 128 by 2.
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1d, 0x3b, 0x53));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  painter.setPen(QPen(QColor(0x2f, 0x56, 0x77), 1.5));
  painter.drawLine(QPointF(10, 45.5), QPointF(54, 45.5));
  painter.drawLine(QPointF(10, 18.5), QPointF(54, 18.5));

  QPolygonF high, low;
  for (const QPointF& p : kCanHigh) {
    high << p;
    // Mirrored about y = 32: the point (14, 20) becomes (14, 44).
    low << QPointF(p.x(), 64 - p.y());
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0x5b, 0xc0, 0xeb), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The low trace is drawn first, so the high trace covers it where both run along y = 32.
  painter.drawPolyline(low);
  painter.setPen(QPen(QColor(0xf5, 0xa6, 0x23), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(high);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Picture(size));
  return icon;
}
