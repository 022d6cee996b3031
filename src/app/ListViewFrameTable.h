#pragma once
// The Table page's view: one line per frame table row, in the table's order.
// Line i shows row i; each line is the listener of its row's OnChanged.
//
//   ID   | DLC | Data (takes the rest) | Count | Period
//   123  | 3   | 01 02 03              | 2     | 100
//
// Every frame rewrites its line's cells at once; the view hears of the
// changed lines once per pass of the event loop (a tick may apply thousands of
// frames to a few lines), not once per frame.
//
// Thread safety: UI thread only. The frame table raises its notifications
// there (ApplyPending on the window's timer), so lines are added and rewritten
// in the order the table announces them.

#include <QString>
#include <QTreeWidget>
#include <QVariant>

#include <vector>

class QTimer;
class TKestruneTableItem;

class TListItemFrameTable : public QTreeWidgetItem {
 public:
  enum { kType = QTreeWidgetItem::UserType + 1 };
  TListItemFrameTable();

  // Row := row; the row's OnChanged := Refresh. The row is borrowed: the frame
  // table owns it, and the window clears view and table together.
  void Link(TKestruneTableItem* row);
  // Rewrites the four cells after the ID from Row; the view is told later.
  void Refresh();
  TKestruneTableItem* Row() const { return FRow; }

  // Cells 1..4 live in Cells; the ID cell in the item as usual.
  QVariant data(int column, int role) const override;
  void setData(int column, int role, const QVariant& value) override;

 private:
  friend class TListViewFrameTable;
  TKestruneTableItem* FRow = nullptr;
  // DLC, Data, Count, Period, "--" until the first Refresh.
  QString Cells[4];
  bool FChangeQueued = false;
};

class TListViewFrameTable : public QTreeWidget {
  Q_OBJECT

 public:
  enum TColumn { kColId, kColDlc, kColData, kColCount, kColPeriod, kColumnCount };
  static constexpr int kDefaultColumnWidth = 50;

  explicit TListViewFrameTable(QWidget* parent = nullptr);
  // Adds the five columns: ID 60, DLC 36, Data taking what the others leave
  // (also when the view is resized), Count and Period at the default width.
  void AddColumns();
  TListItemFrameTable* Line(int index) const;
  // Removes every line (use this, not clear(), which knows nothing of the
  // queued changes).
  void ClearLines();
  // Tells the view now of every line changed since the last time.
  void FlushChanges();

 private:
  friend class TListItemFrameTable;
  void QueueChange(TListItemFrameTable* line);
  int CellPadding() const;
  std::vector<TListItemFrameTable*> Changed;  // lines with FChangeQueued set
  QTimer* FlushTimer = nullptr;
};
