/*
 * Keeps a two-level Qt model over the frame table's rows. Lines owns one line per row in table
 * order, and ViewOrder lists the shown ones in display order, with each line's FViewRow as its
 * position there. A row's OnChanged only queues its line in Changed. FlushChanges then turns the
 * queue into one dataChanged span, updates DBC signal children, sweeps fading highlights, scans
 * for silence and relayouts or resorts. SetNow must run before a flush for silence to be measured.
 * A signal row is a child index whose internal pointer is its line; a line's own index has none.
 */
#include "FrameTableModel.h"

#include <algorithm>
#include <climits>
#include <string>

#include "analysis/KestruneStats.h"
#include "FrameIdMime.h"
#include "decode/DbcDecoder.h"
#include "layers/LayerNames.h"
#include "protocol/KestruneGeneral.h"
#include "store/KestruneTable.h"

namespace {

// The length is passed explicitly, so the whole string becomes one character per byte, embedded
// zero bytes included.
QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString Decimal(int32_t value) {
  std::string text;
  AppendDecimal(text, value);
  return Latin1(text);
}

// The row's latest frame as the decoder takes it.
TCanFrame FrameOf(const TKestruneTableItem& row) {
  // All eight data bytes are copied whatever the Dlc says.
  TCanFrame frame;
  frame.Id = row.Id();
  frame.Standard = row.Standard();
  frame.Remote = row.Remote();
  frame.Dlc = row.Dlc();
  for (int i = 0; i < 8; ++i) frame.Data[i] = row.DataByte(i);
  return frame;
}

}  // namespace

// The callback holds `this`, so it must be cleared before the line dies; the destructor and Clear
// do that for every linked row.
void TListItemFrameTable::Link(TKestruneTableItem* row) {
  FRow = row;
  row->OnChanged = TMethod<>::Of<&TListItemFrameTable::Refresh>(this);
}

// The FChanged guard queues a line once per flush, however many frames reach its row before
// FlushChanges resets the flag.
void TListItemFrameTable::Refresh() {
  if (!FChanged) Model.MarkChanged(*this);
}

TFrameTableModel::TFrameTableModel(QObject* parent) : QAbstractItemModel(parent) {}

TFrameTableModel::~TFrameTableModel() {
  // Rows that outlive the model must not call into freed lines.
  for (const auto& line : Lines)
    if (line->FRow) line->FRow->OnChanged = {};
}

// An index that is negative or past the end goes last: with 5 lines, both -1 and 9 give at = 5.
TListItemFrameTable* TFrameTableModel::InsertLine(TKestruneTableItem* row, int32_t index) {
  const size_t at = index < 0 || static_cast<size_t>(index) > Lines.size() ? Lines.size() : static_cast<size_t>(index);
  auto owned = std::make_unique<TListItemFrameTable>(*this);
  TListItemFrameTable* line = owned.get();
  // Starting at the current Now keeps a new line from counting as silent at once.
  line->FSeenAt = FNow;
  // A line the filter rejects is stored unseen, with FViewRow still -1 and no row signal to the
  // view.
  if (!FFilter.Passes(row->Id())) {
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(owned));
    line->Link(row);
    return line;
  }
  // In the table's order the line goes where the table put its row (after
  // the shown lines before it); in a sorted order it goes last and takes its
  // place at the next flush.
  size_t viewAt = ViewOrder.size();
  // Counts the shown lines ahead of `at`: with Lines [A shown, B hidden, C shown] and at = 3,
  // viewAt is 2.
  if (FSortColumn < 0) {
    viewAt = 0;
    for (size_t i = 0; i < at; ++i)
      if (Lines[i]->FViewRow >= 0) ++viewAt;
  }
  // Qt requires beginInsertRows before ViewOrder changes; NumberRows then renumbers the lines
  // pushed down by one.
  beginInsertRows(QModelIndex(), static_cast<int>(viewAt), static_cast<int>(viewAt));
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(owned));
  ViewOrder.insert(ViewOrder.begin() + static_cast<std::ptrdiff_t>(viewAt), line);
  NumberRows(viewAt);
  line->Link(row);
  endInsertRows();
  // Its signal rows come with the first flush, once the row holds its frame.
  if (FSortColumn >= 0) FOrderDirty = true;
  return line;
}

// Callbacks are detached before the lines are destroyed, because the rows they point from are
// cleared separately by the caller.
void TFrameTableModel::Clear() {
  beginResetModel();
  for (const auto& line : Lines)
    if (line->FRow) line->FRow->OnChanged = {};
  Changed.clear();
  Fading.clear();
  ViewOrder.clear();
  Lines.clear();
  FOrderDirty = false;
  endResetModel();
}

// Refresh's FChanged check keeps a line from entering Changed twice before a flush.
void TFrameTableModel::MarkChanged(TListItemFrameTable& line) {
  line.FChanged = true;
  Changed.push_back(&line);
}

void TFrameTableModel::FlushChanges() {
  // Once the clock has started this never returns early, because silence can change without any
  // frame arriving.
  if (Changed.empty() && !FOrderDirty && Fading.empty() && !FClockStarted) return;
  // INT32_MAX and -1 mark an empty span; only last >= 0 leads to a dataChanged.
  int first = INT32_MAX;
  int last = -1;
  for (TListItemFrameTable* line : Changed) {
    line->FChanged = false;
    // Hidden lines are stamped too, so that a line hidden as silent can wake when frames return.
    line->FSeenAt = FNow;
    if (line->FViewRow < 0) continue;  // not shown
    first = std::min(first, line->FViewRow);
    last = std::max(last, line->FViewRow);
    // Signal children are kept only for shown lines, since a hidden line has no parent index for
    // them.
    if (FDecoder) UpdateChildren(*line);
    // FChangedAt restarts the fade on each fresh byte change, and FFading keeps the line in Fading
    // only once.
    if (RecentlyChanged(*line)) {
      line->FChangedAt = FNow;
      if (!line->FFading) {
        line->FFading = true;
        Fading.push_back(line);
      }
    }
  }
  // Runs after the loop so that lines that just started fading also widen the repaint span.
  SweepFading(first, last);
  // Lines that fell silent or woke (after the changes, so that a line whose
  // frames waited in a pause never looks silent).
  bool relayout = false;
  if (FClockStarted) {
    for (const auto& line : Lines) {
      const bool silent = SilentAt(*line, FNow);
      if (silent == line->FSilent) continue;
      line->FSilent = silent;
      // Visibility can change only when silent lines are hidden and the filter passes the line;
      // otherwise a repaint is enough.
      if (FHideSilent && FFilter.Passes(line->FRow->Id())) relayout = true;
      if (line->FViewRow >= 0) {
        first = std::min(first, line->FViewRow);
        last = std::max(last, line->FViewRow);
      }
    }
  }
  // Computed before Changed is cleared, since changed counts or data may break a sorted order.
  const bool resort = FSortColumn >= 0 && (FOrderDirty || !Changed.empty());
  Changed.clear();
  FOrderDirty = false;
  // One signal for the whole span: the view repaints that band of rows once,
  // and lines between the changed ones paint what they showed before.
  if (last >= 0) emit dataChanged(index(first, 0), index(last, kColumnCount - 1), {Qt::DisplayRole});
  // Relayout rebuilds ViewOrder and sorts it itself, so a resort on top of it is not needed.
  if (relayout)
    Relayout();
  else if (resort)
    Resort();
}

// Compacts Fading in place through `kept`. Every line it held, dropped ones included, widens the
// span, so the dropping flush repaints it without highlight. Example with hold 1000: a change at
// 5000 is kept while Now - 5000 < 1250 and dropped at Now 6250. The unsigned difference stays
// right across 32-bit wraparound.
void TFrameTableModel::SweepFading(int& first, int& last) {
  // A highlight is dated by the statistics' tick of its frame, which may come
  // a little after the flush that showed it: the last repaint waits a few
  // timer ticks past the hold, so that it paints the background.
  constexpr uint32_t kFadeMarginMs = 250;
  size_t kept = 0;
  for (TListItemFrameTable* line : Fading) {
    if (line->FViewRow >= 0) {
      first = std::min(first, line->FViewRow);
      last = std::max(last, line->FViewRow);
    }
    if (FNow - line->FChangedAt < FHoldMs + kFadeMarginMs)
      Fading[kept++] = line;
    else
      line->FFading = false;
  }
  Fading.resize(kept);
}

// Touches only highlights: Changed, silence and order wait for the next FlushChanges.
void TFrameTableModel::Fade(uint32_t now) {
  if (Fading.empty()) return;
  FNow = now;
  int first = INT32_MAX;
  int last = -1;
  SweepFading(first, last);
  if (last >= 0) emit dataChanged(index(first, 0), index(last, kColumnCount - 1), {Qt::DisplayRole});
}

// Without this first-call reset, lines stamped with the initial Now of 0 would all look silent
// once the real clock arrives.
void TFrameTableModel::SetNow(uint32_t now) {
  if (!FClockStarted) {
    // Silence is measured from here for the lines that came before.
    for (const auto& line : Lines) line->FSeenAt = now;
    FClockStarted = true;
  }
  FNow = now;
}

// ChangedBytes has one bit per data byte, and ChangeTick holds each byte's last change. With Now
// 10000 and hold 1000, ticks 9500 (500) and 10100 (-100 as signed) both count, while 8900 (1100)
// does not.
bool TFrameTableModel::RecentlyChanged(const TListItemFrameTable& line) const {
  TKestruneRowStats stats;
  if (!RowStats(line, stats) || stats.ChangedBytes == 0) return false;
  for (int i = 0; i < 8; ++i) {
    if (!(stats.ChangedBytes >> i & 1)) continue;
    // Signed: a change stamped just after Now counts as recent.
    if (static_cast<int32_t>(FNow - stats.ChangeTick[i]) < static_cast<int32_t>(FHoldMs)) return true;
  }
  return false;
}

// An age of 0x80000000 or more means FSeenAt lies after `now`, which is not silence. With SilentMs
// 5000 and a frame seen at 1000, Now 6001 is silent and 6000 is not.
bool TFrameTableModel::SilentAt(const TListItemFrameTable& line, uint32_t now) const {
  const uint32_t age = now - line.FSeenAt;
  return age < 0x80000000u && age > FSilentMs;
}

void TFrameTableModel::SetHideSilent(bool hide) {
  if (hide == FHideSilent) return;
  FHideSilent = hide;
  Relayout();
}

// False without statistics, without a linked row, or when the statistics hold no entry for the
// row's key.
bool TFrameTableModel::RowStats(const TListItemFrameTable& line, TKestruneRowStats& out) const {
  return FStats && line.FRow && FStats->Find(line.FRow->Key(), out);
}

// -1 stands for "no value": CellText shows it as empty, and ascending sorts put such lines before
// every real value. The cycle time comes from the DBC message, not from the statistics.
double TFrameTableModel::StatValue(const TListItemFrameTable& line, int column) const {
  if (column == kColCycle) {
    const TDbcMessage* message = FDecoder ? FDecoder->Find(line.FRow->Id(), line.FRow->Standard()) : nullptr;
    return message && message->CycleTimeMs ? static_cast<double>(*message->CycleTimeMs) : -1;
  }
  TKestruneRowStats stats;
  if (!RowStats(line, stats)) return -1;
  switch (column) {
    case kColFramesPerSecond:
      return stats.FramesPerSecond();
    case kColPeriodMin:
      return stats.PeriodMinMs;
    case kColPeriodMax:
      return stats.PeriodMaxMs;
    case kColJitter:
      return stats.PeriodStdDevMs();
    default:
      return -1;
  }
}

// c is a three-way result (-1, 0, 1) and is negated for descending order. With counts 5 and 7,
// ascending gives true and descending false. Ties fall back to ascending Key, except on the ID
// column sorted descending.
bool TFrameTableModel::Less(const TListItemFrameTable& a, const TListItemFrameTable& b) const {
  const TKestruneTableItem& x = *a.FRow;
  const TKestruneTableItem& y = *b.FRow;
  int c = 0;
  switch (FSortColumn) {
    case kColDlc:
      c = (x.Dlc() > y.Dlc()) - (x.Dlc() < y.Dlc());
      break;
    case kColData:
    case kColMessage:
      // Data and Message compare as the painted text, so Data orders by its hex characters rather
      // than by numeric value.
      c = CellText(a, FSortColumn).compare(CellText(b, FSortColumn));
      break;
    case kColCount:
      c = (x.Count() > y.Count()) - (x.Count() < y.Count());
      break;
    case kColPeriod:
      c = (x.Period() > y.Period()) - (x.Period() < y.Period());
      break;
    case kColFramesPerSecond:
    case kColPeriodMin:
    case kColPeriodMax:
    case kColJitter:
    case kColCycle: {
      const double u = StatValue(a, FSortColumn);
      const double v = StatValue(b, FSortColumn);
      c = (u > v) - (u < v);
      break;
    }
    default:
      break;
  }
  if (FSortOrder == Qt::DescendingOrder) c = -c;
  if (c != 0) return c < 0;
  // Equal cells, and the ID column: the table's own order (identifier, then
  // kind), reversed with the column when that is what is sorted.
  if (FSortColumn == kColId && FSortOrder == Qt::DescendingOrder) return x.Key() > y.Key();
  return x.Key() < y.Key();
}

// The is_sorted checks let most flushes in a sorted model emit nothing. Unsorted, ViewOrder built
// from Lines is in Key order when the table's order holds.
void TFrameTableModel::Resort() {
  auto less = [this](const TListItemFrameTable* a, const TListItemFrameTable* b) { return Less(*a, *b); };
  if (FSortColumn < 0) {
    // Back to the table's order, which Lines keeps.
    if (std::is_sorted(ViewOrder.begin(), ViewOrder.end(), [](const TListItemFrameTable* a, const TListItemFrameTable* b) {
          return a->FRow->Key() < b->FRow->Key();
        }))
      return;
  } else if (std::is_sorted(ViewOrder.begin(), ViewOrder.end(), less)) {
    return;
  }
  Relayout(QAbstractItemModel::VerticalSortHint);
}

// Each persistent index's line is recorded before the rebuild, while Line(row) still reads the old
// ViewOrder, and then mapped to its new position.
void TFrameTableModel::Relayout(QAbstractItemModel::LayoutChangeHint hint) {
  emit layoutAboutToBeChanged({}, hint);
  const QModelIndexList before = persistentIndexList();
  // Each index's line, and whether it is one of that line's signal rows.
  std::vector<std::pair<TListItemFrameTable*, bool>> lines;
  lines.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& i : before) {
    TListItemFrameTable* parent = ParentLine(i);
    lines.emplace_back(parent ? parent : Line(i.row()), parent != nullptr);
  }
  RebuildViewOrder();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    const auto [line, signal] = lines[static_cast<size_t>(i)];
    // Signal rows keep their place under their line; a line that is no
    // longer shown takes its signal rows with it.
    if (!line || line->FViewRow < 0)
      after << QModelIndex();
    else if (signal)
      after << createIndex(before[i].row(), before[i].column(), line);
    else
      after << index(line->FViewRow, before[i].column());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, hint);
}

// Remote rows and rows without a frame yet have no signals. Signals is a shared buffer, valid only
// until the next DecodeLine, which is why SignalData and SignalRefOf decode again on each call.
int TFrameTableModel::DecodeLine(const TListItemFrameTable& line) const {
  if (!FDecoder || !line.FRow || line.FRow->Remote() || line.FRow->Count() == 0) return 0;
  if (Signals.size() < FDecoder->MaxSignals()) Signals.resize(FDecoder->MaxSignals());
  const std::size_t n = FDecoder->Decode(FrameOf(*line.FRow), Signals.data(), Signals.size());
  // Clamped so that a larger count from the decoder never indexes past the buffer.
  return static_cast<int>(std::min(n, Signals.size()));
}

// FChildren is what the view was last told. Going from 5 to 3 removes rows 3..4; going from 3 to 5
// inserts rows 3..4. The rows that remain are repainted with the new values.
void TFrameTableModel::UpdateChildren(TListItemFrameTable& line) {
  const int now = DecodeLine(line);
  const QModelIndex parent = createIndex(line.FViewRow, 0);
  if (now < line.FChildren) {
    beginRemoveRows(parent, now, line.FChildren - 1);
    line.FChildren = now;
    endRemoveRows();
  } else if (now > line.FChildren) {
    beginInsertRows(parent, line.FChildren, now - 1);
    line.FChildren = now;
    endInsertRows();
  }
  if (now > 0) emit dataChanged(index(0, 0, parent), index(now - 1, kColumnCount - 1, parent), {Qt::DisplayRole});
}

// A reset, because every line's child count and Message text can change at once. Signals is
// emptied since its length follows the decoder's MaxSignals.
void TFrameTableModel::SetDecoder(const TDbcDecoder* decoder) {
  beginResetModel();
  FDecoder = decoder;
  Signals.clear();
  for (const auto& line : Lines) line->FChildren = DecodeLine(*line);
  endResetModel();
}

// Only the Message column is repainted; the order changes only when that column is the sort key.
void TFrameTableModel::SetLayerNames(bool j1939, bool canopen) {
  if (j1939 == FJ1939Names && canopen == FCanOpenNames) return;
  FJ1939Names = j1939;
  FCanOpenNames = canopen;
  if (!ViewOrder.empty())
    emit dataChanged(index(0, kColMessage), index(static_cast<int>(ViewOrder.size()) - 1, kColMessage),
                     {Qt::DisplayRole});
  if (FSortColumn == kColMessage) Relayout();
}

// createIndex without a pointer leaves a null internal pointer, so a line's own index yields
// nullptr here.
TListItemFrameTable* TFrameTableModel::ParentLine(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TListItemFrameTable*>(index.internalPointer()) : nullptr;
}

TListItemFrameTable* TFrameTableModel::LineOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  if (TListItemFrameTable* parent = ParentLine(index)) return parent;
  return Line(index.row());
}

// Turns the decoded signal's pointer into its position in the message's Signals vector. Any
// pointer outside that vector gives an invalid reference.
TDbcSignalRef TFrameTableModel::SignalRefOf(const QModelIndex& index) const {
  const TListItemFrameTable* line = ParentLine(index);
  if (!line || index.row() >= DecodeLine(*line)) return {};
  const TDbcSignal* signal = Signals[static_cast<size_t>(index.row())].Signal;
  const TDbcMessage* message = FDecoder->Find(line->FRow->Id(), line->FRow->Standard());
  if (!message || message->Signals.empty()) return {};
  const TDbcSignal* first = message->Signals.data();
  if (signal < first || signal >= first + message->Signals.size()) return {};
  return {message, static_cast<std::size_t>(signal - first)};
}

// Decodes the line again, so a row past the current signal count reads as empty.
QVariant TFrameTableModel::SignalData(const TListItemFrameTable& line, int row, int column, int role) const {
  if (row >= DecodeLine(line)) return {};
  const TDecodedSignal& signal = Signals[static_cast<size_t>(row)];
  if (role == Qt::ToolTipRole) {
    if (!signal.Signal->Comment.empty()) return QString::fromStdString(signal.Signal->Comment);
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  std::string text;
  switch (column) {
    case kColMessage:
      return QString::fromStdString(signal.Signal->Name);
    case kColData:
      AppendSignalValue(text, signal);
      if (!signal.Signal->Unit.empty()) text += " " + signal.Signal->Unit;
      if (signal.Label) text += "  (" + *signal.Label + ")";
      return QString::fromStdString(text);
    case kColCount:
      text = std::to_string(signal.Raw);
      return QStringLiteral("raw ") + QString::fromStdString(text);
    default:
      return {};
  }
}

// A line shows when the filter passes its identifier, unless it is silent while silent lines are
// hidden.
bool TFrameTableModel::Visible(const TListItemFrameTable& line) const {
  return FFilter.Passes(line.FRow->Id()) && !(FHideSilent && line.FSilent);
}

// Every FViewRow is reset first, so lines left out read -1. The sort starts from the table's
// order.
void TFrameTableModel::RebuildViewOrder() {
  for (const auto& line : Lines) line->FViewRow = -1;
  ViewOrder.clear();
  for (const auto& line : Lines)
    if (Visible(*line)) ViewOrder.push_back(line.get());
  if (FSortColumn >= 0)
    std::stable_sort(ViewOrder.begin(), ViewOrder.end(),
                     [this](const TListItemFrameTable* a, const TListItemFrameTable* b) { return Less(*a, *b); });
  NumberRows(0);
}

// Inside one reset, the view order and every line's child count are rebuilt, hidden lines
// included.
void TFrameTableModel::SetFilter(const TIdFilter& filter) {
  if (filter == FFilter) return;
  beginResetModel();
  FFilter = filter;
  RebuildViewOrder();
  for (const auto& line : Lines) line->FChildren = DecodeLine(*line);
  endResetModel();
}

// Rows before `from` are unchanged, so only the tail needs its positions rewritten.
void TFrameTableModel::NumberRows(size_t from) {
  for (size_t i = from; i < ViewOrder.size(); ++i) ViewOrder[i]->FViewRow = static_cast<int32_t>(i);
}

void TFrameTableModel::sort(int column, Qt::SortOrder order) {
  // Any column outside the enum falls back to -1, the frame table's order.
  FSortColumn = column >= 0 && column < kColumnCount ? column : -1;
  FSortOrder = order;
  Resort();
}

TListItemFrameTable* TFrameTableModel::Line(int row) const {
  return row >= 0 && static_cast<size_t>(row) < ViewOrder.size() ? ViewOrder[static_cast<size_t>(row)] : nullptr;
}

// For example, Dlc 3 with bytes 1, 2, 3 gives "01 02 03"; a remote frame shows "Request" instead
// of bytes.
QString TFrameTableModel::CellText(const TListItemFrameTable& line, int column) const {
  const TKestruneTableItem& row = *line.FRow;
  switch (column) {
    case kColId:
      return QString::fromStdString(HexId(row.Id(), row.Standard()));
    case kColDlc:
      return Decimal(row.Dlc());
    case kColData: {
      if (row.Remote()) return QStringLiteral("Request");
      std::string text;
      for (int32_t i = 0; i < row.Dlc(); ++i) {
        if (i > 0) text += ' ';
        AppendHexByte(text, row.DataByte(i));
      }
      return Latin1(text);
    }
    case kColCount:
      return Decimal(row.Count());
    case kColPeriod:
      return Decimal(row.Period());
    case kColMessage: {
      const TDbcMessage* message = FDecoder ? FDecoder->Find(row.Id(), row.Standard()) : nullptr;
      if (message) return QString::fromStdString(message->Name);
      // NameText is a member scratch buffer reused by each call.
      if (LayerRowName(NameText, row.Id(), row.Standard(), FJ1939Names, FCanOpenNames))
        return QString::fromUtf8(NameText.data(), static_cast<qsizetype>(NameText.size()));
      return QString();
    }
    case kColFramesPerSecond:
    case kColJitter: {
      const double value = StatValue(line, column);
      return value < 0 ? QString() : QString::number(value, 'f', 1);
    }
    case kColPeriodMin:
    case kColPeriodMax:
    case kColCycle: {
      const double value = StatValue(line, column);
      // Truncated to whole milliseconds, while the rate and jitter columns above keep one decimal.
      return value < 0 ? QString() : QString::number(static_cast<qint64>(value));
    }
    default:
      return {};
  }
}

// A line's own row has no internal pointer; a signal row points at its line.
QModelIndex TFrameTableModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumnCount) return {};
  if (!parent.isValid()) return row < LineCount() ? createIndex(row, column) : QModelIndex();
  if (ParentLine(parent)) return {};  // signal rows have no children
  TListItemFrameTable* line = Line(parent.row());
  // Rows at or past FChildren have no index, so the view cannot reach signal rows it was not told
  // of.
  if (!line || row >= line->FChildren) return {};
  return createIndex(row, column, line);
}

QModelIndex TFrameTableModel::parent(const QModelIndex& child) const {
  const TListItemFrameTable* line = ParentLine(child);
  // A signal row whose line is no longer shown has no parent.
  if (!line || line->FViewRow < 0) return {};
  return createIndex(line->FViewRow, 0);
}

int TFrameTableModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return LineCount();
  // Only column 0 of a line's own row has children.
  if (parent.column() != 0 || ParentLine(parent)) return 0;
  const TListItemFrameTable* line = Line(parent.row());
  return line ? line->FChildren : 0;
}

int TFrameTableModel::columnCount(const QModelIndex&) const { return kColumnCount; }

QVariant TFrameTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (const TListItemFrameTable* parent = ParentLine(index)) return SignalData(*parent, index.row(), index.column(), role);
  const TListItemFrameTable* line = Line(index.row());
  if (!line || !line->FRow) return {};
  if (role == Qt::DisplayRole) return CellText(*line, index.column());
  // Only the Period column has a tooltip; it adds the DBC cycle time when the message defines one.
  if (role == Qt::ToolTipRole && index.column() == kColPeriod) {
    QString tip = QStringLiteral("%1 ms between frames, smoothed").arg(line->FRow->Period());
    const TDbcMessage* message = FDecoder ? FDecoder->Find(line->FRow->Id(), line->FRow->Standard()) : nullptr;
    if (message && message->CycleTimeMs)
      tip += QStringLiteral("\nCycle time in the DBC file: %1 ms").arg(*message->CycleTimeMs);
    return tip;
  }
  return {};
}

QVariant TFrameTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // Both arrays follow the TColumn order and must stay kColumnCount long.
  static const char* const kCaptions[kColumnCount] = {"ID",         "DLC",        "Data",   "Count",
                                                      "Period",     "Message",    "Frames/s", "Period min",
                                                      "Period max", "Jitter",     "Expected cycle"};
  static const char* const kTips[kColumnCount] = {
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      "Time between frames in milliseconds, smoothed over the last frames",
      nullptr,
      "Frames per second since the row's first frame",
      "Shortest time between two frames, in milliseconds",
      "Longest time between two frames, in milliseconds",
      "Standard deviation of the time between frames, in milliseconds",
      "Cycle time of the message in the DBC files (GenMsgCycleTime), in milliseconds"};
  if (section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QLatin1String(kCaptions[section]);
  if (role == Qt::ToolTipRole && kTips[section]) return QLatin1String(kTips[section]);
  return {};
}

Qt::ItemFlags TFrameTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  // Without a decoder, or for signal rows, ItemNeverHasChildren lets the view drop the expand
  // arrow.
  return FDecoder && !ParentLine(index) ? flags : flags | Qt::ItemNeverHasChildren;
}

QStringList TFrameTableModel::mimeTypes() const { return {kFrameIdMimeType}; }

QMimeData* TFrameTableModel::mimeData(const QModelIndexList& indexes) const {
  // A signal row carries its message's identifier.
  for (const QModelIndex& index : indexes) {
    const TListItemFrameTable* line = LineOf(index);
    if (line != nullptr && line->Row() != nullptr)
      return NewFrameIdMimeData(line->Row()->Id(), line->Row()->Standard(), line->Row()->Remote());
  }
  return nullptr;
}
