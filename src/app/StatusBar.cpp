#include "StatusBar.h"

#include <QLabel>

#include "connection/KestruneManager.h"

namespace {
constexpr int kNoteMs = 15000;
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StatusBar"));
  for (int f = 0; f < kFieldCount; ++f) {
    Fields[f] = new QLabel(this);
    Fields[f]->setVisible(false);
    addPermanentWidget(Fields[f]);
  }
}

void TStatusBar::Note(const QString& text) { showMessage(text, kNoteMs); }

void TStatusBar::SetField(TField field, const QString& text, const QString& toolTip) {
  QLabel* label = Fields[field];
  if (label->text() != text) label->setText(text);
  if (label->toolTip() != toolTip) label->setToolTip(toolTip);
  label->setVisible(!text.isEmpty());
}

QString TStatusBar::FieldText(TField field) const { return Fields[field]->text(); }

void TStatusBar::ResetCapture() {
  BusLoad.Reset();
  FrameRate.Reset();
}

void TStatusBar::ShowCapture(TKestruneManager& connection, int32_t rate, uint32_t nowTick) {
  TKestruneStats& stats = connection.Stats();
  BusLoad.Sample(nowTick, stats.BusBits());
  FrameRate.Sample(nowTick, stats.Summary(nowTick).Frames);
  double framesPerSecond = 0;
  double load = 0;
  QString traffic;
  if (FrameRate.Percent(100, framesPerSecond)) traffic = QStringLiteral("%1 frames/s").arg(qRound64(framesPerSecond));
  if (BusLoad.Percent(rate, load)) traffic += QStringLiteral(", bus load %1 %").arg(load, 0, 'f', 1);
  SetField(kTraffic, traffic, QStringLiteral("Data frames per second and the share of the bus they take, over the last second"));

  const TKestruneLinkStats link = connection.LinkStats();
  SetField(kLink,
           QStringLiteral("Link: %1 bytes, %2 noise, %3 service").arg(link.Bytes).arg(link.NoiseBytes).arg(link.ServiceFrames),
           QStringLiteral("Bytes received from the adapter, bytes that formed no frame (noise), and the adapter's "
                          "service frames"));

  const int32_t entries = connection.TraceList().Count();
  // Entries are stored in whole runs.
  const int64_t runs = (static_cast<int64_t>(entries) + TKestruneTraceList::kRunSize - 1) / TKestruneTraceList::kRunSize;
  const double mib = static_cast<double>(runs * TKestruneTraceList::kRunSize *
                                         static_cast<int64_t>(sizeof(TKestruneTraceItem))) /
                     (1024.0 * 1024.0);
  SetField(kTrace, QStringLiteral("Trace: %1 entries, %2 MiB").arg(entries).arg(mib, 0, 'f', 1),
           QStringLiteral("Frames the trace holds and the memory they take"));
}
