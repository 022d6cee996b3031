#include "ProtocolsModel.h"

#include <QStringList>

#include <span>

#include "layers/LayerMessage.h"
#include "layers/LayerWriter.h"

TProtocolsModel::TProtocolsModel(const TLayerMessageList& list, QObject* parent)
    : QAbstractTableModel(parent), List(list) {}

bool TProtocolsModel::Passes(const TLayerMessage& message) const { return FFilter.Passes(message.Id); }

bool TProtocolsModel::Update() {
  const int32_t count = List.Count();
  if (!Filtered) {
    if (count <= FShown) return false;
    beginInsertRows(QModelIndex(), FShown, count - 1);
    FShown = count;
    endInsertRows();
    return true;
  }
  const std::size_t before = Index.size();
  for (; FScanned < count; ++FScanned) {
    const TLayerMessage* message = List.ItemAt(FScanned);
    if (message != nullptr && Passes(*message)) Index.push_back(FScanned);
  }
  if (Index.size() == before) return false;
  beginInsertRows(QModelIndex(), FShown, static_cast<int>(Index.size()) - 1);
  FShown = static_cast<int>(Index.size());
  endInsertRows();
  return true;
}

void TProtocolsModel::Clear() {
  beginResetModel();
  FShown = 0;
  FScanned = 0;
  Index.clear();
  endResetModel();
}

void TProtocolsModel::SetFilter(const TIdFilter& filter) {
  if (filter == FFilter) return;
  beginResetModel();
  FFilter = filter;
  Filtered = !filter.PassesAll();
  FShown = 0;
  FScanned = 0;
  Index.clear();
  Index.shrink_to_fit();
  endResetModel();
  Update();
}

int32_t TProtocolsModel::ItemOfRow(int row) const {
  if (row < 0 || row >= FShown) return -1;
  return Filtered ? Index[static_cast<std::size_t>(row)] : row;
}

const TLayerMessage* TProtocolsModel::MessageOfRow(int row) const {
  const int32_t item = ItemOfRow(row);
  return item < 0 ? nullptr : List.ItemAt(item);
}

void TProtocolsModel::SetTimeText(std::function<QString(int64_t)> text) {
  TimeText = std::move(text);
  if (FShown > 0) emit dataChanged(index(0, kColTime), index(FShown - 1, kColTime));
}

QString TProtocolsModel::Cell(const TLayerMessage& m, int column) const {
  FText.clear();
  switch (column) {
    case kColTime:
      if (TimeText) return TimeText(m.Micros);
      return QString::number(static_cast<double>(m.Micros) / 1e6, 'f', 6);
    case kColLayer:
      return QLatin1String(LayerDisplayName(m.Layer));
    case kColRoute:
      AppendLayerParties(FText, m);
      return QString::fromStdString(FText);
    case kColService:
    case kColSummary: {
      std::size_t nameEnd = 0;
      AppendLayerSummary(FText, m, m.Payload(), &nameEnd);
      if (column == kColService) return QString::fromUtf8(FText.data(), static_cast<qsizetype>(nameEnd));
      std::size_t start = nameEnd;
      while (start < FText.size() && FText[start] == ' ') ++start;
      return QString::fromUtf8(FText.data() + start, static_cast<qsizetype>(FText.size() - start));
    }
    case kColLength:
      return QString::number(m.Length);
    default:
      return {};
  }
}

QString TProtocolsModel::RowText(int row) const {
  const TLayerMessage* message = MessageOfRow(row);
  if (message == nullptr) return {};
  QStringList cells;
  for (int c = 0; c < kColumnCount; ++c) cells << Cell(*message, c);
  return cells.join(QStringLiteral("  "));
}

int TProtocolsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FShown; }
int TProtocolsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TProtocolsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= FShown) return {};
  if (role == Qt::TextAlignmentRole && index.column() == kColLength)
    return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const TLayerMessage* message = MessageOfRow(index.row());
  if (message == nullptr) return {};
  return Cell(*message, index.column());
}

QVariant TProtocolsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kColTime: return QStringLiteral("Time");
    case kColLayer: return QStringLiteral("Layer");
    case kColRoute: return QStringLiteral("From \u2192 To");
    case kColService: return QStringLiteral("Service");
    case kColLength: return QStringLiteral("Length");
    case kColSummary: return QStringLiteral("Summary");
    default: return {};
  }
}
