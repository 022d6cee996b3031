#include "FrameTableModel.h"

#include <algorithm>
#include <string>

#include "decode/DbcDecoder.h"
#include "protocol/KestruneGeneral.h"
#include "store/KestruneTable.h"

namespace {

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
  TCanFrame frame;
  frame.Id = row.Id();
  frame.Standard = row.Standard();
  frame.Remote = row.Remote();
  frame.Dlc = row.Dlc();
  for (int i = 0; i < 8; ++i) frame.Data[i] = row.DataByte(i);
  return frame;
}

}  // namespace

void TListItemFrameTable::Link(TKestruneTableItem* row) {
  FRow = row;
  row->OnChanged = TMethod<>::Of<&TListItemFrameTable::Refresh>(this);
}

void TListItemFrameTable::Refresh() {
  if (!FChanged) Model.MarkChanged(*this);
}

TFrameTableModel::TFrameTableModel(QObject* parent) : QAbstractItemModel(parent) {}

TFrameTableModel::~TFrameTableModel() {
  // Rows that outlive the model must not call into freed lines.
  for (const auto& line : Lines)
    if (line->FRow) line->FRow->OnChanged = {};
}

TListItemFrameTable* TFrameTableModel::InsertLine(TKestruneTableItem* row, int32_t index) {
  const size_t at = index < 0 || static_cast<size_t>(index) > Lines.size() ? Lines.size() : static_cast<size_t>(index);
  auto owned = std::make_unique<TListItemFrameTable>(*this);
  TListItemFrameTable* line = owned.get();
  if (!FFilter.Passes(row->Id())) {
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(owned));
    line->Link(row);
    return line;
  }
  // In the table's order the line goes where the table put its row (after
  // the shown lines before it); in a sorted order it goes last and takes its
  // place at the next flush.
  size_t viewAt = ViewOrder.size();
  if (FSortColumn < 0) {
    viewAt = 0;
    for (size_t i = 0; i < at; ++i)
      if (Lines[i]->FViewRow >= 0) ++viewAt;
  }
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

void TFrameTableModel::Clear() {
  beginResetModel();
  for (const auto& line : Lines)
    if (line->FRow) line->FRow->OnChanged = {};
  Changed.clear();
  ViewOrder.clear();
  Lines.clear();
  FOrderDirty = false;
  endResetModel();
}

void TFrameTableModel::MarkChanged(TListItemFrameTable& line) {
  line.FChanged = true;
  Changed.push_back(&line);
}

void TFrameTableModel::FlushChanges() {
  if (Changed.empty() && !FOrderDirty) return;
  int first = INT32_MAX;
  int last = -1;
  for (TListItemFrameTable* line : Changed) {
    line->FChanged = false;
    if (line->FViewRow < 0) continue;  // not shown
    first = std::min(first, line->FViewRow);
    last = std::max(last, line->FViewRow);
    if (FDecoder) UpdateChildren(*line);
  }
  const bool resort = FSortColumn >= 0 && (FOrderDirty || !Changed.empty());
  Changed.clear();
  FOrderDirty = false;
  // One signal for the whole span: the view repaints that band of rows once,
  // and lines between the changed ones paint what they showed before.
  if (last >= 0) emit dataChanged(index(first, 0), index(last, kColumnCount - 1), {Qt::DisplayRole});
  if (resort) Resort();
}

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
      c = CellText(a, FSortColumn).compare(CellText(b, FSortColumn));
      break;
    case kColCount:
      c = (x.Count() > y.Count()) - (x.Count() < y.Count());
      break;
    case kColPeriod:
      c = (x.Period() > y.Period()) - (x.Period() < y.Period());
      break;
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
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<TListItemFrameTable*> lines;
  lines.reserve(static_cast<size_t>(before.size()));
  // Signal rows keep their place under their line: only lines move.
  for (const QModelIndex& i : before) lines.push_back(ParentLine(i) ? nullptr : Line(i.row()));
  RebuildViewOrder();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    const TListItemFrameTable* line = lines[static_cast<size_t>(i)];
    if (ParentLine(before[i]))
      after << before[i];
    else
      after << (line ? index(line->FViewRow, before[i].column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TFrameTableModel::DecodeLine(const TListItemFrameTable& line) const {
  if (!FDecoder || !line.FRow || line.FRow->Remote() || line.FRow->Count() == 0) return 0;
  if (Signals.size() < FDecoder->MaxSignals()) Signals.resize(FDecoder->MaxSignals());
  const std::size_t n = FDecoder->Decode(FrameOf(*line.FRow), Signals.data(), Signals.size());
  return static_cast<int>(std::min(n, Signals.size()));
}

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

void TFrameTableModel::SetDecoder(const TDbcDecoder* decoder) {
  beginResetModel();
  FDecoder = decoder;
  Signals.clear();
  for (const auto& line : Lines) line->FChildren = DecodeLine(*line);
  endResetModel();
}

TListItemFrameTable* TFrameTableModel::ParentLine(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TListItemFrameTable*>(index.internalPointer()) : nullptr;
}

TListItemFrameTable* TFrameTableModel::LineOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  if (TListItemFrameTable* parent = ParentLine(index)) return parent;
  return Line(index.row());
}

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

bool TFrameTableModel::Visible(const TListItemFrameTable& line) const { return FFilter.Passes(line.FRow->Id()); }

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

void TFrameTableModel::SetFilter(const TIdFilter& filter) {
  if (filter == FFilter) return;
  beginResetModel();
  FFilter = filter;
  RebuildViewOrder();
  for (const auto& line : Lines) line->FChildren = DecodeLine(*line);
  endResetModel();
}

void TFrameTableModel::NumberRows(size_t from) {
  for (size_t i = from; i < ViewOrder.size(); ++i) ViewOrder[i]->FViewRow = static_cast<int32_t>(i);
}

void TFrameTableModel::sort(int column, Qt::SortOrder order) {
  FSortColumn = column >= 0 && column < kColumnCount ? column : -1;
  FSortOrder = order;
  Resort();
}

TListItemFrameTable* TFrameTableModel::Line(int row) const {
  return row >= 0 && static_cast<size_t>(row) < ViewOrder.size() ? ViewOrder[static_cast<size_t>(row)] : nullptr;
}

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
      return message ? QString::fromStdString(message->Name) : QString();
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
  if (!line || row >= line->FChildren) return {};
  return createIndex(row, column, line);
}

QModelIndex TFrameTableModel::parent(const QModelIndex& child) const {
  const TListItemFrameTable* line = ParentLine(child);
  if (!line || line->FViewRow < 0) return {};
  return createIndex(line->FViewRow, 0);
}

int TFrameTableModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return LineCount();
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
  static const char* const kCaptions[kColumnCount] = {"ID", "DLC", "Data", "Count", "Period", "Message"};
  if (role == Qt::DisplayRole && section >= 0 && section < kColumnCount) return QLatin1String(kCaptions[section]);
  if (role == Qt::ToolTipRole && section == kColPeriod)
    return QStringLiteral("Time between frames in milliseconds, smoothed over the last frames");
  return {};
}

Qt::ItemFlags TFrameTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return FDecoder && !ParentLine(index) ? flags : flags | Qt::ItemNeverHasChildren;
}
