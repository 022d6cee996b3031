/*
 * Lays the legend's entries out by hand as a wrapping flow. Rebuild throws the old entry widgets
 * away and makes one per model channel: a drawn colour swatch, a name label and a remove button
 * bound to the channel's index. Arrange then places them in rows. It runs again on every resize
 * and fixes the widget's height to the rows it used, so the page's layout leaves the rest to the
 * plot.
 */
#include "PlotLegend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>

#include "plot/PlotModel.h"

namespace {

constexpr int kMargin = 2;
constexpr int kSpacing = 10;

QToolButton* RemoveButton() {
  auto* remove = new QToolButton;
  remove->setObjectName(QStringLiteral("btRemoveSignal"));
  remove->setText(QStringLiteral("\u00D7"));
  remove->setAutoRaise(true);
  return remove;
}

}  // namespace

TPlotLegend::TPlotLegend(QWidget* parent) : QWidget(parent) {
  // A throwaway button is measured so that a row is as tall as a remove button or a line of text,
  // whichever is taller.
  const QToolButton* probe = RemoveButton();
  FRowHeight = std::max(probe->sizeHint().height(), fontMetrics().height());
  delete probe;
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Arrange();
}

void TPlotLegend::Rebuild(const TPlotModel& model) {
  for (QWidget* entry : Entries) delete entry;
  Entries.clear();
  for (int i = 0; i < model.Count(); ++i) {
    const TPlotChannel& channel = model.Channel(i);
    auto* entry = new QWidget(this);
    entry->setObjectName(QStringLiteral("PlotLegendEntry"));
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The swatch is a 3-pixel line in the channel's colour across a transparent 18 by 10 pixmap.
    QPixmap swatch(18, 10);
    swatch.fill(Qt::transparent);
    {
      QPainter painter(&swatch);
      painter.setPen(QPen(QColor::fromRgb(channel.Rgb), 3));
      painter.drawLine(1, 5, 17, 5);
    }
    auto* colour = new QLabel;
    colour->setPixmap(swatch);
    QString name = QString::fromStdString(channel.Name());
    if (!channel.Unit().empty()) name += QStringLiteral(" [%1]").arg(QString::fromStdString(channel.Unit()));
    auto* label = new QLabel(name);
    label->setObjectName(QStringLiteral("lbPlotSignal"));
    QToolButton* remove = RemoveButton();
    remove->setToolTip(QStringLiteral("Remove %1 from the plot").arg(name));
    // The index is captured as it is at this rebuild; every removal rebuilds, so the captured
    // indices stay in step with the model.
    connect(remove, &QToolButton::clicked, this, [this, i] { emit RemoveRequested(i); });
    layout->addWidget(colour);
    layout->addWidget(label);
    layout->addWidget(remove);
    // Children added after the legend is already visible stay hidden unless shown.
    entry->show();
    Entries.push_back(entry);
  }
  Arrange();
}

void TPlotLegend::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

void TPlotLegend::Arrange() {
  int x = kMargin;
  int y = kMargin;
  int row = FRowHeight;
  for (QWidget* entry : Entries) {
    const QSize size = entry->sizeHint();
    // Wraps only when the row already holds an entry, so an entry wider than the widget sits alone
    // on its row instead of leaving an empty one. E.g. width 300 with entries 200 and 150 wide:
    // the first goes at x 2 and the next at 212. Since 212+150 exceeds 298, it moves to x 2 on the
    // next row.
    if (x > kMargin && x + size.width() > width() - kMargin) {
      x = kMargin;
      y += row + kMargin;
      row = FRowHeight;
    }
    entry->setGeometry(x, y, size.width(), std::max(size.height(), FRowHeight));
    x += size.width() + kSpacing;
    row = std::max(row, size.height());
  }
  const int needed = y + row + kMargin;
  // Only on a change: setting the height resizes the legend, which calls Arrange again, and the
  // unchanged height ends that round.
  if (height() != needed) setFixedHeight(needed);
}
