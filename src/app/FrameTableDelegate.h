#pragma once
// Paints the Table page's cells for hunting a signal:
//
// - in the Data cell, each byte that changed (outside the notched bits) less
//   than the hold time ago gets a background that starts in the "up" colour
//   (its value rose) or the "down" colour (it fell) and blends into the
//   cell's own background as the change ages;
// - every cell of a silent line is drawn in the palette's disabled text
//   colour.
//
//   view->setItemDelegate(new TFrameTableDelegate(view));  // over a TFrameTableModel
//
// What a byte did comes from the model's statistics at the model's Now, so
// painting never asks the clock and a repaint shows what the last tick saw.
// Up and down are blue and orange, told apart also by eyes that mix red and
// green; light on a light palette and dark on a dark one, under the
// palette's own text colour.
//
// Thread safety: UI thread only, like every widget.

#include <QColor>
#include <QStyledItemDelegate>

class TFrameTableDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TFrameTableDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  // The colours of a fresh change on this palette.
  static QColor UpColor(const QPalette& palette);
  static QColor DownColor(const QPalette& palette);
  // `color` blended into `background`: share 1 gives color, 0 background.
  static QColor Blend(const QColor& background, const QColor& color, double share);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
