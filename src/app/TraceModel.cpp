#include "TraceModel.h"

#include <string>

#include "store/KestruneTrace.h"

TTraceModel::TTraceModel(TKestruneTraceList& list, QObject* parent) : QAbstractListModel(parent), List(list) {}

bool TTraceModel::Update() {
  const int total = List.Count();
  if (FShown >= total) return false;
  beginInsertRows(QModelIndex(), FShown, total - 1);
  FShown = total;
  endInsertRows();
  return true;
}

void TTraceModel::Clear() {
  beginResetModel();
  List.Clear();
  FShown = 0;
  endResetModel();
}

int TTraceModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FShown; }

QVariant TTraceModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FShown) return {};
  const TKestruneTraceItem* item = List.ItemAt(index.row());
  if (!item) return {};
  std::string line;
  item->FormatLine(line);
  return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

Qt::ItemFlags TTraceModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
