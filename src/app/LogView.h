#pragma once
// The Log page's memo: the lines as they were logged, and beside them, in a
// column of its own at the left, the time each was shown (the computer's
// local time, hh:mm:ss.zzz). The time is no part of the text: the lines
// read, copy and select exactly as they were logged. Every line added, by
// whatever call, gets its time as it arrives.
//
// Thread safety: UI thread only, like every widget.

#include <QPlainTextEdit>
#include <QTime>

#include <functional>

class TLogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);

  // The time beside line `line` (0-based), invalid where there is none.
  QTime LineTime(int line) const;
  // The width of the time column.
  int TimeColumnWidth() const;
  // The clock the lines are stamped by: the local time of day unless a test
  // sets another.
  std::function<QTime()> Clock;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class TTimeColumn;
  // Gives the lines added since the last call their time.
  void Stamp();
  void PaintTimes(QPaintEvent* event);
  void UpdateMargins();
  TTimeColumn* FTimes = nullptr;
};
