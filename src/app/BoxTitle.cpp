#include "BoxTitle.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

#include <algorithm>

int TitleWidth(const QMessageBox& box) {
  // Title bars draw in a bold font as a rule; the icon and the three buttons
  // beside the text take about a title bar's height each, and a little air.
  QFont font = box.font();
  font.setBold(true);
  const int bar = std::max(24, box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box));
  return QFontMetrics(font).horizontalAdvance(box.windowTitle()) + 5 * bar;
}

void FitBoxToTitle(QMessageBox& box) {
  // QMessageBox sizes itself from its texts and ignores a minimum width; a
  // spacer across its grid is what it takes into account.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  const QMargins margins = grid->contentsMargins();
  const int width = TitleWidth(box) - margins.left() - margins.right();
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}
