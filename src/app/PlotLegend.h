#pragma once
// The Plot page's legend: one entry per signal, in the plot's order, with
// its colour, its name and unit, and a button that removes it.
//
//   [■ 0C1 word 0 LE  ×] [■ Speed [km/h]  ×]
//
// RemoveRequested comes from a button's click; the entries go at the next
// Rebuild, so whoever rebuilds in answer must do so after the click
// (a queued connection), not inside it.
//
// Thread safety: UI thread only, like every widget.

#include <QWidget>

class QHBoxLayout;
class TPlotModel;

class TPlotLegend : public QWidget {
  Q_OBJECT

 public:
  explicit TPlotLegend(QWidget* parent = nullptr);
  // Entries for the model's signals as they are now.
  void Rebuild(const TPlotModel& model);
  int EntryCount() const { return FCount; }

 signals:
  void RemoveRequested(int index);

 private:
  QHBoxLayout* Entries = nullptr;
  int FCount = 0;
};
