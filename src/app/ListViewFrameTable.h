#pragma once
// The Table page's view: one line per frame table row, in the table's order.
// Line i shows row i; each line is the listener of its row's OnChanged.
//
//   ID   | DLC | Data (takes the rest) | Count | Period
//   123  | 3   | 01 02 03              | 2     | 100
//
// Thread safety: UI thread only. The frame table raises its notifications
// there (ApplyPending on the window's timer), so lines are added and rewritten
// in the order the table announces them.

#include <QString>
#include <QTreeWidget>
#include <QVariant>

class TKestruneTableItem;

class TListItemFrameTable : public QTreeWidgetItem {
 public:
  enum { kType = QTreeWidgetItem::UserType + 1 };
  TListItemFrameTable();

  // Row := row; the row's OnChanged := Refresh. The row is borrowed: the frame
  // table owns it, and the window clears view and table together.
  void Link(TKestruneTableItem* row);
  // Rewrites the four cells after the ID from Row, with one change signal.
  void Refresh();
  TKestruneTableItem* Row() const { return FRow; }

  // Cells 1..4 live in Cells; the ID cell in the item as usual.
  QVariant data(int column, int role) const override;
  void setData(int column, int role, const QVariant& value) override;

 private:
  TKestruneTableItem* FRow = nullptr;
  // DLC, Data, Count, Period, "--" until the first Refresh: held here so a
  // refresh costs one change signal for the line rather than one per cell.
  QString Cells[4];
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

 private:
  int CellPadding() const;
};
