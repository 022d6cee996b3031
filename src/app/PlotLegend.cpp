#include "PlotLegend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include "plot/PlotModel.h"

TPlotLegend::TPlotLegend(QWidget* parent) : QWidget(parent) {
  Entries = new QHBoxLayout(this);
  Entries->setContentsMargins(4, 2, 4, 2);
  Entries->setSpacing(12);
  Entries->addStretch(1);
}

void TPlotLegend::Rebuild(const TPlotModel& model) {
  while (Entries->count() > 1) {
    QLayoutItem* item = Entries->takeAt(0);
    delete item->widget();
    delete item;
  }
  FCount = model.Count();
  for (int i = 0; i < model.Count(); ++i) {
    const TPlotChannel& channel = model.Channel(i);
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("PlotLegendEntry"));
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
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
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("btRemoveSignal"));
    remove->setText(QStringLiteral("\u00D7"));
    remove->setToolTip(QStringLiteral("Remove %1 from the plot").arg(name));
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this, [this, i] { emit RemoveRequested(i); });
    layout->addWidget(colour);
    layout->addWidget(label);
    layout->addWidget(remove);
    Entries->insertWidget(i, entry);
  }
}
