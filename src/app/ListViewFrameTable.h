#pragma once
// The Table page's view over TFrameTableModel: a report with a header,
// one line per frame table row.
//
// Clicking a column header sorts by that column (again to reverse), with the
// lines staying live; the header's context menu brings back the frame
// table's own order (identifier, then kind), which is also where it starts.
//
// Thread safety: UI thread only, like every widget.

#include <QTreeView>

class TDbcDecoder;
class TFrameTableModel;
class TListItemFrameTable;

class TListViewFrameTable : public QTreeView {
  Q_OBJECT

 public:
  using TColumn = int;
  static constexpr int kDefaultColumnWidth = 50;

  explicit TListViewFrameTable(QWidget* parent = nullptr);
  TFrameTableModel& Model() const { return *FModel; }
  // Sizes the five columns: ID 60, DLC 36, Data taking what the others leave
  // (also when the view is resized), Count and Period at the default width.
  void AddColumns();
  TListItemFrameTable* Line(int index) const;
  int LineCount() const;
  // Removes every line.
  void ClearLines();
  // Tells the view now of every line changed since the last time.
  void FlushChanges();
  // Back to the frame table's order, no sort indicator.
  void DefaultOrder();
  // Decodes with these DBC files (nullptr: none). With files the Message
  // column shows beside ID and lines of known messages expand to their
  // signals; without, the view is the plain report.
  void SetDecoder(const TDbcDecoder* decoder);

 private:
  void resizeEvent(QResizeEvent* event) override;
  void HeaderMenu(const QPoint& pos);
  // The Data column fills what the others leave, but never narrower than
  // eight bytes: below that the view scrolls sideways instead.
  void FitDataColumn();
  int CellPadding() const;
  TFrameTableModel* FModel = nullptr;
  int FDataMinWidth = 0;
};
