#pragma once
// The Table page's model: one line per frame table row, each line linked to
// its row and listening to the row's OnChanged.
//
//   ID   | DLC | Data (takes the rest) | Count | Period
//   123  | 3   | 01 02 03              | 2     | 100
//
// Cells are formatted from the row when the view asks for them (that is,
// when they are painted), so a frame costs only the mark that its line
// changed. FlushChanges tells the view of every line changed since the last
// flush in one dataChanged over all columns of the rows they span: a tick
// that applies thousands of frames to a few lines repaints those lines once.
//
// Order: the frame table's (identifier and kind) unless the view sorts by a
// column; a sorted order is kept while counts and data change, re-sorted
// (stable, lines keep their selection) at each flush. Lines whose identifier
// the filter does not pass are not shown (they go on counting unseen).
//
// Optional columns, hidden until the user picks them from the header's
// context menu, come from the capture's statistics (SetStats): frames per
// second, period minimum and maximum and its standard deviation (jitter), and,
// with DBC files, the message's cycle time there (GenMsgCycleTime).
//
// Hunting: a line that no frame reached for the silence timeout is silent
// (measured on the window's clock, Now, which the window advances on its
// timer: frames reach a line at the first flush after they arrive, so this
// is the frames' age within a timer tick, whatever time base the frames'
// own stamps have); the view greys it, and with HideSilent it is not shown.
// Lines whose bytes changed within the hold time (by the statistics) are
// "fading": they are repainted at every flush while the highlight fades,
// and once more when it has gone, within the flush's one dataChanged.
//
// With DBC files loaded, the Message column names each line's message, and
// a line of a known message has one child row per signal that its latest
// frame carries (a multiplexed message: the signals its multiplexer value
// selects): the signal's name in the Message column, its physical value with
// unit (and value description) in the Data column, its raw value in the
// Count column. Children follow their line at each flush.
//
// With the J1939 or CANopen layer's names on (SetLayerNames), a line that no
// DBC message names shows the layer's name for it in the Message column:
// 29-bit lines the PGN's name and the source address ("EEC1 (SA 00 Engine
// #1)"), 11-bit lines the CANopen service and node ("Heartbeat node 5").
//
// Thread safety: UI thread only. The frame table raises OnNewItem and
// OnChanged there (ApplyPending on the window's timer), so lines are added and
// marked in the order the table announces them.

#include <QAbstractItemModel>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/DbcFile.h"
#include "filter/IdFilter.h"

class TDbcDecoder;
class TKestruneStats;
struct TKestruneRowStats;
struct TDbcSignalRef;
class TFrameTableModel;
class TKestruneTableItem;

// One line of the Table page: the frame table row it shows.
class TListItemFrameTable {
 public:
  explicit TListItemFrameTable(TFrameTableModel& model) : Model(model) {}

  // Row := row; the row's OnChanged := Refresh. The row is borrowed: the frame
  // table owns it, and the window clears model and table together.
  void Link(TKestruneTableItem* row);
  // The row changed: the line's cells are repainted at the next flush.
  void Refresh();
  TKestruneTableItem* Row() const { return FRow; }

 private:
  friend class TFrameTableModel;
  TFrameTableModel& Model;
  TKestruneTableItem* FRow = nullptr;
  int32_t FViewRow = -1;  // position in the model's rows, -1 while not shown
  bool FChanged = false;  // queued for the next flush
  int32_t FChildren = 0;  // signal rows the view was told of
  bool FSilent = false;   // as last found by the silence scan
  bool FFading = false;   // in the model's fading list
  uint32_t FChangedAt = 0;  // Now at the flush that last repainted it with a byte change
  uint32_t FSeenAt = 0;     // Now at the flush that last brought it a frame
};

class TFrameTableModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // The designed columns first; the Message column is shown only with DBC
  // files loaded or a layer's names on (the view moves it next to ID).
  // The optional columns follow them.
  enum TColumn {
    kColId,
    kColDlc,
    kColData,
    kColCount,
    kColPeriod,
    kColMessage,
    kColFramesPerSecond,
    kColPeriodMin,
    kColPeriodMax,
    kColJitter,
    kColCycle,
    kColumnCount
  };
  static constexpr int kFirstOptionalColumn = kColFramesPerSecond;
  static constexpr uint32_t kDefaultHoldMs = 1000;
  static constexpr uint32_t kDefaultSilentMs = 5000;

  explicit TFrameTableModel(QObject* parent = nullptr);
  ~TFrameTableModel() override;

  // A new line for `row` at the frame table's position `index` (-1: after
  // every other line), linked to the row. The row's first frame is applied
  // right after, so the line shows it at the next flush.
  TListItemFrameTable* InsertLine(TKestruneTableItem* row, int32_t index);
  // Removes every line (the frame table is cleared by the caller).
  void Clear();
  // Tells the view of the lines changed since the last flush, and re-sorts a
  // sorted model.
  void FlushChanges();
  // The line shown at `row` (0..rowCount()-1), nullptr outside.
  TListItemFrameTable* Line(int row) const;
  int LineCount() const { return static_cast<int>(ViewOrder.size()); }
  // Shows only the lines whose identifier the filter passes.
  void SetFilter(const TIdFilter& filter);
  const TIdFilter& Filter() const { return FFilter; }
  // Lines the frame table holds, shown or not.
  int AllLineCount() const { return static_cast<int>(Lines.size()); }
  // The sort column, -1 for the frame table's order.
  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder SortOrder() const { return FSortOrder; }

  // Cell texts, as painted.
  QString CellText(const TListItemFrameTable& line, int column) const;

  // The DBC files to decode with (none: nullptr). The decoder is borrowed and
  // must stay until it is replaced here.
  void SetDecoder(const TDbcDecoder* decoder);
  const TDbcDecoder* Decoder() const { return FDecoder; }
  // Names from the J1939 (29-bit lines) and CANopen (11-bit lines) layers
  // for lines no DBC message names; both off at first.
  void SetLayerNames(bool j1939, bool canopen);
  bool J1939Names() const { return FJ1939Names; }
  bool CanOpenNames() const { return FCanOpenNames; }
  // The line a signal row belongs to (nullptr for a line's own row), and the
  // line of a row of either kind.
  TListItemFrameTable* ParentLine(const QModelIndex& index) const;
  TListItemFrameTable* LineOf(const QModelIndex& index) const;
  // The DBC signal a signal row shows (its line's latest frame decoded);
  // invalid for any other index. Good while the decoder is.
  TDbcSignalRef SignalRefOf(const QModelIndex& index) const;

  // The capture's statistics, for the optional columns and the highlights
  // (borrowed; nullptr: none).
  void SetStats(const TKestruneStats* stats) { FStats = stats; }
  const TKestruneStats* Stats() const { return FStats; }
  // The line's row in the statistics; false without one.
  bool RowStats(const TListItemFrameTable& line, TKestruneRowStats& out) const;

  // The tick (frame time base) the cells are painted at.
  uint32_t Now() const { return FNow; }
  uint32_t HoldMs() const { return FHoldMs; }
  void SetHoldMs(uint32_t ms) { FHoldMs = ms == 0 ? 1 : ms; }
  uint32_t SilentMs() const { return FSilentMs; }
  void SetSilentMs(uint32_t ms) { FSilentMs = ms; }
  bool HideSilent() const { return FHideSilent; }
  void SetHideSilent(bool hide);
  bool IsSilent(const TListItemFrameTable& line) const { return line.FSilent; }
  // Before the frames are applied on a tick: the time of this flush. Until
  // the first call nothing counts as silent; FlushChanges then also finds
  // the lines that fell silent or woke (a pass over the lines comparing two
  // numbers each), repainting them and, with HideSilent, hiding or showing
  // them.
  void SetNow(uint32_t now);
  int FadingCount() const { return static_cast<int>(Fading.size()); }
  // Moves the clock on for the highlights alone, repainting the fading
  // lines: for the time no frames are applied (the port closed, a file
  // opened), when silence is not being watched.
  void Fade(uint32_t now);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A line dragged away carries its identifier and kind (FrameIdMime.h).
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // Column -1 goes back to the frame table's order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  friend class TListItemFrameTable;
  void MarkChanged(TListItemFrameTable& line);
  // True when `a` goes before `b` in the current order (ties: table order).
  bool Less(const TListItemFrameTable& a, const TListItemFrameTable& b) const;
  // Brings ViewOrder into the current order, telling the view of the move.
  void Resort();
  void NumberRows(size_t from);
  // The signals the line's latest frame carries, into Signals; how many.
  int DecodeLine(const TListItemFrameTable& line) const;
  // Brings the line's signal rows to what its latest frame carries.
  void UpdateChildren(TListItemFrameTable& line);
  QVariant SignalData(const TListItemFrameTable& line, int row, int column, int role) const;
  bool Visible(const TListItemFrameTable& line) const;
  // ViewOrder anew from Lines: the visible lines in the current order.
  void RebuildViewOrder();
  // RebuildViewOrder, telling the view as a layout change (lines keep their
  // selection; lines that go lose it).
  void Relayout(QAbstractItemModel::LayoutChangeHint hint = QAbstractItemModel::NoLayoutChangeHint);
  bool SilentAt(const TListItemFrameTable& line, uint32_t now) const;
  // Drops the lines whose highlight has gone from Fading, widening
  // first..last to the rows of every line it held.
  void SweepFading(int& first, int& last);
  // Whether the statistics saw one of the line's bytes change within the
  // hold time before Now (or after it).
  bool RecentlyChanged(const TListItemFrameTable& line) const;
  // A number from the statistics for the optional columns, and its text.
  double StatValue(const TListItemFrameTable& line, int column) const;

  // Lines in the frame table's order; they own the lines.
  std::vector<std::unique_ptr<TListItemFrameTable>> Lines;
  // Lines in the order shown (the same lines as Lines).
  std::vector<TListItemFrameTable*> ViewOrder;
  std::vector<TListItemFrameTable*> Changed;
  int FSortColumn = -1;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
  bool FOrderDirty = false;
  TIdFilter FFilter;
  const TDbcDecoder* FDecoder = nullptr;
  bool FJ1939Names = false;
  bool FCanOpenNames = false;
  mutable std::string NameText;  // scratch for the layer names
  mutable std::vector<TDecodedSignal> Signals;  // decoding buffer, MaxSignals() long
  const TKestruneStats* FStats = nullptr;
  uint32_t FNow = 0;
  uint32_t FHoldMs = kDefaultHoldMs;
  uint32_t FSilentMs = kDefaultSilentMs;
  bool FHideSilent = false;
  bool FClockStarted = false;
  std::vector<TListItemFrameTable*> Fading;
};
