/*
 * Presents a TLayerMessageList as a list model whose rows are announced in batches by Update:
 * without a filter every list item in order, with one only the items whose Id it passes, found by
 * scanning from FScanned and recorded in Index. Rows are formatted on demand; Cells splits the
 * layer writer's summary into service name and rest, and Pad lines the columns up at fixed widths.
 * FTimeWidth is measured from the first and last messages when no rows show and when the time
 * format changes. Rows are positions in the list, so Clear has to accompany any clearing of the
 * list.
 */
#include "ProtocolsModel.h"

#include <QStringList>

#include <algorithm>
#include <span>

#include "layers/LayerMessage.h"
#include "layers/LayerWriter.h"

namespace {
// Columns of the line, in characters: the widest layer name, the longest
// 29-bit pair or J1939 route with names, the longest service names.
constexpr int kLayerWidth = 7;
constexpr int kRouteWidth = 24;
constexpr int kServiceWidth = 38;
constexpr int kLengthWidth = 6;
}  // namespace

TProtocolsModel::TProtocolsModel(const TLayerMessageList& list, QObject* parent)
    : QAbstractListModel(parent), List(list) {}

// The filter looks only at the message's Id.
bool TProtocolsModel::Passes(const TLayerMessage& message) const { return FFilter.Passes(message.Id); }

// Unfiltered example: with FShown 10 and count 15, rows 10 to 14 are inserted at once. Filtered,
// every message from FScanned up to count is tested, and the matches found become the new rows.
bool TProtocolsModel::Update() {
  // Measures the time width while the model is empty, so the first lines decide it.
  if (FShown == 0) UpdateTimeWidth();
  const int32_t count = List.Count();
  if (!Filtered) {
    // Without a filter the list's count is the row count and FScanned is not advanced.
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
  // No new matches means no insertion signal.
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
  // A filter that passes everything is treated as no filter, so no Index is kept.
  Filtered = !filter.PassesAll();
  FShown = 0;
  FScanned = 0;
  Index.clear();
  // Releases the memory of the previous filter's matches.
  Index.shrink_to_fit();
  endResetModel();
  // Rebuilds the rows for the whole list in a single insertion.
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
  TimeFormatChanged();
}

// FTimeWidth never drops below 4, the width of the "Time" title. The default text is seconds with
// six decimals: 1234567 µs reads "1.234567", eight characters.
void TProtocolsModel::UpdateTimeWidth() {
  // The widest of the first and the last line's time: ticks and seconds
  // grow a digit now and then, a clock's time keeps its width.
  FTimeWidth = 4;
  for (int32_t item : {int32_t{0}, List.Count() - 1}) {
    const TLayerMessage* message = List.ItemAt(item);
    if (message == nullptr) continue;
    const QString time = TimeText ? TimeText(message->Micros) : QString::number(static_cast<double>(message->Micros) / 1e6, 'f', 6);
    FTimeWidth = std::max(FTimeWidth, static_cast<int>(time.size()));
  }
}

void TProtocolsModel::TimeFormatChanged() {
  UpdateTimeWidth();
  // Every shown row changes, so the view repaints them all in the new format.
  if (FShown > 0) emit dataChanged(index(0), index(FShown - 1));
}

// nameEnd, from AppendLayerSummary, is a byte offset into FText ending the service name; spaces
// after it are dropped. For example, "ABC  xyz" with nameEnd 3 gives the service "ABC" and the
// summary "xyz".
void TProtocolsModel::Cells(const TLayerMessage& m, QString (&cells)[kColumnCount]) const {
  cells[kColTime] = TimeText ? TimeText(m.Micros) : QString::number(static_cast<double>(m.Micros) / 1e6, 'f', 6);
  cells[kColLayer] = QLatin1String(LayerDisplayName(m.Layer));
  FText.clear();
  AppendLayerParties(FText, m);
  cells[kColRoute] = QString::fromStdString(FText);
  FText.clear();
  std::size_t nameEnd = 0;
  AppendLayerSummary(FText, m, m.Payload(), &nameEnd);
  cells[kColService] = QString::fromUtf8(FText.data(), static_cast<qsizetype>(nameEnd));
  std::size_t start = nameEnd;
  while (start < FText.size() && FText[start] == ' ') ++start;
  cells[kColSummary] = QString::fromUtf8(FText.data() + start, static_cast<qsizetype>(FText.size() - start));
  cells[kColLength] = QString::number(m.Length);
}

// Each cell is padded to its width and followed by two spaces; a longer cell is not cut, so it
// pushes the later columns right. Length is right-aligned, e.g. "8" in width 6 becomes five spaces
// then "8". Summary comes last, unpadded.
QString TProtocolsModel::Pad(const QString (&cells)[kColumnCount]) const {
  QString line;
  line.reserve(128 + cells[kColSummary].size());
  auto add = [&line](const QString& cell, int width) {
    line += cell;
    for (qsizetype i = cell.size(); i < width; ++i) line += QLatin1Char(' ');
    line += QLatin1String("  ");
  };
  add(cells[kColTime], FTimeWidth);
  add(cells[kColLayer], kLayerWidth);
  add(cells[kColRoute], kRouteWidth);
  add(cells[kColService], kServiceWidth);
  for (qsizetype i = cells[kColLength].size(); i < kLengthWidth; ++i) line += QLatin1Char(' ');
  line += cells[kColLength];
  line += QLatin1String("  ");
  line += cells[kColSummary];
  return line;
}

QString TProtocolsModel::Line(const TLayerMessage& message) const {
  QString cells[kColumnCount];
  Cells(message, cells);
  return Pad(cells);
}

QString TProtocolsModel::HeaderText() const {
  // The titles go through the same Pad, so they line up with the rows.
  const QString cells[kColumnCount] = {QStringLiteral("Time"),    QStringLiteral("Layer"),  QStringLiteral("From \u2192 To"),
                                       QStringLiteral("Service"), QStringLiteral("Length"), QStringLiteral("Summary")};
  return Pad(cells);
}

QString TProtocolsModel::RowText(int row) const {
  const TLayerMessage* message = MessageOfRow(row);
  return message == nullptr ? QString() : Line(*message);
}

int TProtocolsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FShown; }

// DisplayRole returns the whole padded line, CellRole(k) returns column k alone, and any other
// role returns nothing.
QVariant TProtocolsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= FShown) return {};
  const bool cell = role >= CellRole(0) && role < CellRole(kColumnCount);
  if (role != Qt::DisplayRole && !cell) return {};
  const TLayerMessage* message = MessageOfRow(index.row());
  if (message == nullptr) return {};
  if (!cell) return Line(*message);
  QString cells[kColumnCount];
  Cells(*message, cells);
  // The role's offset from CellRole(0) is the column index.
  return cells[role - CellRole(0)];
}
