#pragma once
// The Table page's view over TFrameTableModel: a report with a header,
// one line per frame table row.
//
// Clicking a column header sorts by that column (again to reverse), with the
// lines staying live; the header's context menu brings back the frame
// table's own order (identifier, then kind), which is also where it starts,
// and check items for the optional columns (frames/s, period min and max,
// jitter, and with DBC files the expected cycle), hidden until chosen.
//
// Hunting: bytes that changed light up and fade (TFrameTableDelegate), the
// window's timer calls HuntTick; Notch declares what changes right now as
// noise, ClearNotches forgets that; silent lines are greyed or hidden. When
// the window's ticks stop (the port closed, a file opened) the view goes on
// fading the highlights on the same clock by itself, unless paused.
//
// Thread safety: UI thread only, like every widget.

#include <QTreeView>

#include <cstdint>
#include <functional>

class QTimer;
class TDbcDecoder;
class TKestruneStats;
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
  // signals; without, the view is the plain report. ID is as wide as an
  // extended identifier beside the expand arrows, Message as its longest
  // name (within reason), and Data takes the rest.
  void SetDecoder(const TDbcDecoder* decoder);
  // Names lines from the J1939 and CANopen layers where no DBC message does
  // (TFrameTableModel::SetLayerNames); the Message column shows while DBC
  // files are loaded or either is on.
  void SetLayerNames(bool j1939, bool canopen);

  // The capture's statistics (borrowed, outliving the view's use of them).
  void SetStats(TKestruneStats* stats);
  // The tick source, the frames' time base (Platform::GetTickCount unless a
  // test sets another).
  using TClock = std::function<uint32_t()>;
  void SetClock(TClock clock) { FClock = std::move(clock); }
  uint32_t Clock() const;
  // On the window's timer, before the frames are applied: the clock moves
  // on for the highlights and the silence that FlushChanges looks for.
  void HuntTick();
  void Notch();
  void ClearNotches();
  // Paused, the highlights stand still with everything else.
  void SetPaused(bool paused);

  // The optional columns the user chose (whether shown or not: Expected
  // cycle shows only with DBC files).
  bool ColumnChosen(int column) const;
  void ChooseColumn(int column, bool chosen);
  // The name each optional column is remembered by; nullptr for the others.
  static const char* ColumnKey(int column);

 signals:
  // The user chose or dropped an optional column in the header's menu.
  void ColumnsChosen();
  // Enter (or Return) on a line without signal rows, or on a signal row:
  // the keyboard's double-click. A line with signal rows opens or closes.
  void LineEntered(const QModelIndex& index);

 private:
  void ShowChosenColumns();
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void HeaderMenu(const QPoint& pos);
  // The Data column fills what the others leave, but never narrower than
  // eight bytes: below that the view scrolls sideways instead.
  void FitDataColumn();
  int CellPadding() const;
  // ID and Message as wide as their contents.
  void FitNameColumns();
  TFrameTableModel* FModel = nullptr;
  int FDataMinWidth = 0;
  TKestruneStats* FStats = nullptr;
  TClock FClock;
  uint32_t FChosen = 0;  // bit per column
  // Fades the highlights while no flush comes from the window.
  void FadeStep();
  QTimer* FFadeTimer = nullptr;
  bool FPaused = false;
};
