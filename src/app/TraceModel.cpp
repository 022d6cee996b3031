/*
 * Presents the trace list as a flat list model. Unfiltered rows map one to one to entries, and
 * filtered rows go through Index, which Update extends a budget at a time. FShown is the number of
 * rows announced to views; it only grows in Update and drops to zero in Clear and SetFilter. data
 * formats each line on request, puts in the time for the current mode and then appends the
 * optional suffix. The time and suffix setters repaint every shown row.
 */
#include "TraceModel.h"

#include <algorithm>
#include <string>
#include <utility>

#include <QDateTime>

#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"

namespace {

// Digits of `value` (0 <= value < 10^width), zero-padded to `width`.
void AppendPadded(std::string& text, int64_t value, int width) {
  // Twenty digits bound the width; the callers here pass 3 or 6.
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    // Digits are filled from the right, so 45 at width 3 gives "045".
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  text.append(digits, static_cast<size_t>(width));
}

// Rounds toward negative infinity: FloorDiv(-1, 1000000) has quotient 0 and remainder -1 with the
// signs differing, so it returns -1 and the fraction later stays non-negative.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

TTraceModel::TTraceModel(TKestruneTraceList& list, QObject* parent) : QAbstractListModel(parent), List(list) {}

bool TTraceModel::Update(int32_t budget) {
  int total = List.Count();
  if (Filtered) {
    // Scans at most budget more entries; Index.Count is the number of matches found so far.
    Index.Advance(List, budget);
    total = Index.Count();
  }
  if (FShown >= total) return false;
  // A single insertion covers all new rows, for example from FShown 100 to a total of 130 it
  // inserts rows 100 to 129.
  beginInsertRows(QModelIndex(), FShown, total - 1);
  FShown = total;
  endInsertRows();
  return true;
}

// Without a filter every entry is shown directly, so the model is always complete.
bool TTraceModel::Complete() const { return !Filtered || Index.Scanned() >= List.Count(); }

void TTraceModel::Clear() {
  beginResetModel();
  List.Clear();
  // The current filter is kept, but its matches are dropped along with the list.
  Index.Reset(Index.Filter());
  FShown = 0;
  endResetModel();
}

void TTraceModel::SetFilter(const TIdFilter& filter) {
  // The reset is skipped only when both the filter and the filtered state are unchanged.
  if (filter == Index.Filter() && Filtered == !filter.PassesAll()) return;
  beginResetModel();
  Index.Reset(filter);
  // A filter that passes everything uses the direct mapping and keeps no index.
  Filtered = !filter.PassesAll();
  // Zero rows until the next Update announces them again.
  FShown = 0;
  endResetModel();
}

int32_t TTraceModel::EntryOfRow(int row) const {
  // Rows outside the announced range map to -1.
  if (row < 0 || row >= FShown) return -1;
  return Filtered ? Index.EntryAt(row) : row;
}

int TTraceModel::RowOfEntry(int32_t entry) const {
  // Unfiltered, the entry is clamped to 0 through FShown, so -5 gives row 0 and any entry past the
  // end gives rowCount().
  if (!Filtered) return std::min(std::max(entry, 0), FShown);
  return std::min(Index.RowAtOrAfter(entry), FShown);
}

void TTraceModel::SetLineSuffix(std::function<void(const TKestruneTraceItem&, std::string&)> suffix) {
  LineSuffix = std::move(suffix);
  // A suffix changes the text of every shown line, so all of them repaint.
  if (FShown > 0) emit dataChanged(index(0), index(FShown - 1), {Qt::DisplayRole});
}

void TTraceModel::SetTimeSource(std::function<bool()> micros) { Micros = std::move(micros); }

void TTraceModel::SetTimeAnchor(const TTimeAnchor& anchor) {
  if (Anchor && Anchor->Tick == anchor.Tick && Anchor->WallMicros == anchor.WallMicros) return;
  Anchor = anchor;
  // Tick mode does not read the anchor, so it needs no repaint.
  if (FTimeMode != TTraceTime::Tick && FShown > 0) emit dataChanged(index(0), index(FShown - 1), {Qt::DisplayRole});
}

void TTraceModel::SetTimeMode(TTraceTime mode) {
  if (mode == FTimeMode) return;
  FTimeMode = mode;
  if (FShown > 0) emit dataChanged(index(0), index(FShown - 1), {Qt::DisplayRole});
}

std::string TTraceModel::FormatTime(const TKestruneTraceItem& item) const {
  std::string text;
  if (FTimeMode == TTraceTime::Tick || !Anchor) {
    text = std::to_string(item.TimeStamp());
    return text;
  }
  // The unsigned difference wraps modulo 2^32, and a step above 2^31 counts as negative: tick 5
  // against anchor 10 gives 2^32-5 and so -5 ms. Exactly 2^31 counts as forward.
  const uint32_t step = item.TimeStamp() - Anchor->Tick;
  const int64_t elapsedMs = step > 0x80000000u ? -static_cast<int64_t>(0u - step) : static_cast<int64_t>(step);
  const int64_t elapsedUs = elapsedMs * 1000 + item.SubMillis();
  const bool micros = Micros && Micros();
  // Milliseconds: the microseconds are not known, so they are not shown.
  const int64_t unit = micros ? 1 : 1000;
  // Six fraction digits for microseconds and three for milliseconds.
  const int width = micros ? 6 : 3;
  if (FTimeMode == TTraceTime::Seconds) {
    // The sign is written apart from the magnitude: -1234567 us in milliseconds gives magnitude
    // 1234, shown as "-1.234".
    const int64_t magnitude = (elapsedUs < 0 ? -elapsedUs : elapsedUs) / unit;
    const int64_t perSecond = 1000000 / unit;
    if (elapsedUs < 0) text.push_back('-');
    text += std::to_string(magnitude / perSecond);
    text.push_back('.');
    AppendPadded(text, magnitude % perSecond, width);
    return text;
  }
  const int64_t wallUs = Anchor->WallMicros + elapsedUs;
  // Floor division keeps the sub-second part from 0 to 999999 even before the epoch.
  const int64_t second = FloorDiv(wallUs, 1000000);
  // FClockSecond is mutable, so a const call can refresh the cached local "HH:mm:ss" only when the
  // second changes.
  if (second != FClockSecond) {
    FClockSecond = second;
    FClockText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("HH:mm:ss")).toStdString();
  }
  text = FClockText;
  text.push_back('.');
  AppendPadded(text, (wallUs - second * 1000000) / unit, width);
  return text;
}

int TTraceModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FShown; }

QVariant TTraceModel::data(const QModelIndex& index, int role) const {
  // Only the display role has data; rows not yet announced return nothing.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FShown) return {};
  // ItemAt returning null for the entry gives an empty value.
  const TKestruneTraceItem* item = List.ItemAt(EntryOfRow(index.row()));
  if (!item) return {};
  std::string line;
  item->FormatLine(line);
  if (FTimeMode != TTraceTime::Tick) {
    // The line's own time sits between "ts: " and the next two blanks.
    const size_t end = line.find("  ", 4);
    if (end != std::string::npos) line.replace(4, end - 4, FormatTime(*item));
  }
  if (LineSuffix) LineSuffix(*item, line);
  return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

Qt::ItemFlags TTraceModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Rows can be selected for copying but not edited.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
