#pragma once
// The Plot page's legend: one entry per signal, in the plot's order, with
// its colour, its name and unit, and a button that removes it. Entries run
// left to right and wrap onto further rows when the width runs out.
//
//   [■ 0C1 EngineSpeed [rpm]  ×]  [■ 0F0 WheelSpeedFL [km/h]  ×]
//   [■ 120 SteeringAngle [deg]  ×]
//
// RemoveRequested comes from a button's click; the entries go at the next
// Rebuild, so whoever rebuilds in answer must do so after the click
// (a queued connection), not inside it.
//
// Thread safety: UI thread only, like every widget.

#include <QWidget>

#include <vector>

class TPlotModel;

class TPlotLegend : public QWidget {
  Q_OBJECT

 public:
  explicit TPlotLegend(QWidget* parent = nullptr);
  // Entries for the model's signals as they are now.
  void Rebuild(const TPlotModel& model);
  int EntryCount() const { return static_cast<int>(Entries.size()); }

 signals:
  void RemoveRequested(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the entries in rows and takes the height they need (one row when
  // there are none, so the plot does not jump when the first arrives).
  void Arrange();

  std::vector<QWidget*> Entries;
  int FRowHeight = 0;
};
