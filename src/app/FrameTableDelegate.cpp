/*
 * Paints the Table page's cells. Lines with a parent, or with no row, are painted in the default
 * way. A silent line's text is greyed. In the data column, each byte that changed within HoldMs
 * gets a background in the Up or Down colour that fades over the hold time. The style first draws
 * the cell without its text, and then each byte is drawn over its highlight.
 */
#include "FrameTableDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "FrameTableModel.h"
#include "analysis/KestruneStats.h"
#include "store/KestruneTable.h"

namespace {

// A base colour with lightness below 128 counts as a dark palette.
bool IsDark(const QPalette& palette) { return palette.color(QPalette::Base).lightness() < 128; }

}  // namespace

QColor TFrameTableDelegate::UpColor(const QPalette& palette) {
  return IsDark(palette) ? QColor(0x1f, 0x5a, 0x9c) : QColor(0x84, 0xc4, 0xff);
}

QColor TFrameTableDelegate::DownColor(const QPalette& palette) {
  return IsDark(palette) ? QColor(0x9c, 0x4a, 0x0c) : QColor(0xff, 0xb0, 0x60);
}

QColor TFrameTableDelegate::Blend(const QColor& background, const QColor& color, double share) {
  share = std::clamp(share, 0.0, 1.0);
  // The mix is linear, rounded to the nearest integer. A channel of 255 toward 132 at share 0.5
  // gives 255 + (132 - 255) * 0.5 + 0.5, which is 194 after truncation.
  auto mix = [share](int b, int c) { return static_cast<int>(b + (c - b) * share + 0.5); };
  return QColor(mix(background.red(), color.red()), mix(background.green(), color.green()),
                mix(background.blue(), color.blue()));
}

void TFrameTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const TFrameTableModel*>(index.model());
  const TListItemFrameTable* line = model && !model->ParentLine(index) ? model->Line(index.row()) : nullptr;
  if (!line || !line->Row()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // Replacing both Text and HighlightedText greys the line whether or not it is selected.
  if (model->IsSilent(*line)) {
    const QColor grey = opt.palette.color(QPalette::Disabled, QPalette::Text);
    opt.palette.setColor(QPalette::Text, grey);
    opt.palette.setColor(QPalette::HighlightedText, grey);
  }
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();

  // Which bytes to highlight, and how strongly.
  double share[8] = {};
  TByteChange change[8] = {};
  bool any = false;
  TKestruneRowStats stats;
  if (index.column() == TFrameTableModel::kColData && !line->Row()->Remote() && model->RowStats(*line, stats)) {
    const uint32_t hold = model->HoldMs();
    // Byte positions run up to the DLC, capped at 8.
    for (int i = 0; i < std::min<int>(line->Row()->Dlc(), 8); ++i) {
      uint32_t age = 0;
      change[i] = stats.RecentByteChange(i, model->Now(), hold, &age);
      if (change[i] == TByteChange::None) continue;
      // The share falls linearly from 1 at age 0 to 0 at age hold. A hold of 1000 and an age of
      // 250 give 0.75.
      share[i] = 1.0 - static_cast<double>(age) / hold;
      any = any || share[i] > 0;
    }
  }
  // With nothing to highlight, the style draws the whole cell, text included.
  if (!any) {
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    return;
  }

  // Background, selection and focus as the style draws them, then the
  // highlights, then the text over them.
  const QString text = opt.text;
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
  // The text is cleared so the style draws background, selection and focus only; the bytes are
  // drawn below.
  opt.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const bool selected = opt.state & QStyle::State_Selected;
  // The blend starts from the colour the style actually drew, so a highlight fades into the
  // selection or the row's own background.
  const QColor background = selected ? opt.palette.color(QPalette::Highlight)
                            : opt.backgroundBrush.style() != Qt::NoBrush ? opt.backgroundBrush.color()
                                                                         : opt.palette.color(QPalette::Base);
  const QColor rowPen = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  const QColor plainPen = opt.palette.color(QPalette::Text);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect area = textRect.adjusted(margin, 0, -margin, 0);
  const QFontMetrics metrics(opt.font);
  const int pad = std::max(1, metrics.horizontalAdvance(QLatin1Char(' ')) / 2);

  painter->save();
  painter->setClipRect(opt.rect);
  painter->setFont(opt.font);
  // The text is read as two hex digits plus a separator per byte, so byte i starts at character
  // 3i: byte 2 is characters 6 and 7.
  for (int i = 0; i < 8 && 3 * i < text.size(); ++i) {
    // Measuring the text before the byte places the byte correctly with proportional fonts too.
    const int left = area.left() + metrics.horizontalAdvance(text.left(3 * i));
    const QString byte = text.mid(3 * i, 2);
    QColor pen = rowPen;
    if (change[i] != TByteChange::None && share[i] > 0) {
      const QColor color = change[i] == TByteChange::Up ? UpColor(opt.palette) : DownColor(opt.palette);
      const int width = metrics.horizontalAdvance(byte);
      // The highlight spans the cell's full height and reaches half a space (at least 1 pixel)
      // beyond each side of the byte.
      painter->fillRect(QRect(left - pad, opt.rect.top(), width + 2 * pad, opt.rect.height()),
                        Blend(background, color, share[i]));
      // Over a strong highlight the text colour of an unselected cell reads
      // best; the selection's own text colour is meant for its background.
      if (share[i] > 0.5) pen = plainPen;
    }
    painter->setPen(pen);
    // Each byte is drawn from its own left edge to the area's right edge, with the cell's vertical
    // alignment.
    painter->drawText(QRect(left, area.top(), area.right() - left + 1, area.height()),
                      opt.displayAlignment.toInt() | Qt::TextSingleLine, byte);
  }
  painter->restore();
}
