#include "TraceModel.h"

#include <algorithm>
#include <string>
#include <utility>

#include "store/KestruneTrace.h"

TTraceModel::TTraceModel(TKestruneTraceList& list, QObject* parent) : QAbstractListModel(parent), List(list) {}

bool TTraceModel::Update(int32_t budget) {
  int total = List.Count();
  if (Filtered) {
    Index.Advance(List, budget);
    total = Index.Count();
  }
  if (FShown >= total) return false;
  beginInsertRows(QModelIndex(), FShown, total - 1);
  FShown = total;
  endInsertRows();
  return true;
}

bool TTraceModel::Complete() const { return !Filtered || Index.Scanned() >= List.Count(); }

void TTraceModel::Clear() {
  beginResetModel();
  List.Clear();
  Index.Reset(Index.Filter());
  FShown = 0;
  endResetModel();
}

void TTraceModel::SetFilter(const TIdFilter& filter) {
  if (filter == Index.Filter() && Filtered == !filter.PassesAll()) return;
  beginResetModel();
  Index.Reset(filter);
  Filtered = !filter.PassesAll();
  FShown = 0;
  endResetModel();
}

int32_t TTraceModel::EntryOfRow(int row) const {
  if (row < 0 || row >= FShown) return -1;
  return Filtered ? Index.EntryAt(row) : row;
}

int TTraceModel::RowOfEntry(int32_t entry) const {
  if (!Filtered) return std::min(std::max(entry, 0), FShown);
  return std::min(Index.RowAtOrAfter(entry), FShown);
}

void TTraceModel::SetLineSuffix(std::function<void(const TKestruneTraceItem&, std::string&)> suffix) {
  LineSuffix = std::move(suffix);
  if (FShown > 0) emit dataChanged(index(0), index(FShown - 1), {Qt::DisplayRole});
}

int TTraceModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FShown; }

QVariant TTraceModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FShown) return {};
  const TKestruneTraceItem* item = List.ItemAt(EntryOfRow(index.row()));
  if (!item) return {};
  std::string line;
  item->FormatLine(line);
  if (LineSuffix) LineSuffix(*item, line);
  return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

Qt::ItemFlags TTraceModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
