#include "ListViewFrameTable.h"

#include <QHeaderView>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include <string>

#include "store/KestruneTable.h"

TListItemFrameTable::TListItemFrameTable() : QTreeWidgetItem(kType) {
  for (QString& cell : Cells) cell = QStringLiteral("--");
}

void TListItemFrameTable::Link(TKestruneTableItem* row) {
  FRow = row;
  row->OnChanged = TMethod<>::Of<&TListItemFrameTable::Refresh>(this);
}

void TListItemFrameTable::Refresh() {
  const TKestruneTableItem& row = *FRow;
  std::string text;
  AppendDecimal(text, row.Dlc());
  Cells[0] = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));

  if (row.Remote()) {
    Cells[1] = QStringLiteral("Request");
  } else {
    text.clear();
    for (int32_t i = 0; i < row.Dlc(); ++i) {
      if (i > 0) text += ' ';
      AppendHexByte(text, row.DataByte(i));
    }
    Cells[1] = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  }

  text.clear();
  AppendDecimal(text, row.Count());
  Cells[2] = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  text.clear();
  AppendDecimal(text, row.Period());
  Cells[3] = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  if (!FChangeQueued) {
    if (auto* view = static_cast<TListViewFrameTable*>(treeWidget())) {
      view->QueueChange(this);
    } else {
      emitDataChanged();
    }
  }
}

QVariant TListItemFrameTable::data(int column, int role) const {
  if (column >= 1 && column <= 4 && (role == Qt::DisplayRole || role == Qt::EditRole))
    return Cells[column - 1];
  return QTreeWidgetItem::data(column, role);
}

void TListItemFrameTable::setData(int column, int role, const QVariant& value) {
  if (column >= 1 && column <= 4 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
    Cells[column - 1] = value.toString();
    emitDataChanged();
    return;
  }
  QTreeWidgetItem::setData(column, role, value);
}

TListViewFrameTable::TListViewFrameTable(QWidget* parent) : QTreeWidget(parent) {
  FlushTimer = new QTimer(this);
  FlushTimer->setSingleShot(true);
  FlushTimer->setInterval(0);
  connect(FlushTimer, &QTimer::timeout, this, &TListViewFrameTable::FlushChanges);
  // A report: flat lines under a header, nothing to expand, no sorting of its
  // own (the frame table's order is the order shown).
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
}

void TListViewFrameTable::AddColumns() {
  setColumnCount(kColumnCount);
  setHeaderLabels({QStringLiteral("ID"), QStringLiteral("DLC"), QStringLiteral("Data"), QStringLiteral("Count"),
                   QStringLiteral("Period")});
  QHeaderView* h = header();
  h->setStretchLastSection(false);
  h->setSectionsMovable(false);
  h->setMinimumSectionSize(16);
  for (int c = 0; c < kColumnCount; ++c) h->setSectionResizeMode(c, QHeaderView::Interactive);
  h->setSectionResizeMode(kColData, QHeaderView::Stretch);
  // The designed widths suit the font they were drawn with; where the
  // platform's font is wider, the ID and Count columns grow just enough to
  // show an extended identifier and a count of eight digits whole.
  const int eightDigits = fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 2 * CellPadding();
  setColumnWidth(kColId, std::max(60, eightDigits));
  setColumnWidth(kColDlc, 36);
  setColumnWidth(kColCount, std::max(kDefaultColumnWidth, eightDigits));
  setColumnWidth(kColPeriod, kDefaultColumnWidth);
}

int TListViewFrameTable::CellPadding() const {
  // What the style leaves on each side of a cell's text, plus a little air.
  return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1 + 3;
}

void TListViewFrameTable::QueueChange(TListItemFrameTable* line) {
  line->FChangeQueued = true;
  Changed.push_back(line);
  if (!FlushTimer->isActive()) FlushTimer->start();
}

void TListViewFrameTable::FlushChanges() {
  FlushTimer->stop();
  std::vector<TListItemFrameTable*> lines;
  lines.swap(Changed);
  for (TListItemFrameTable* line : lines) {
    line->FChangeQueued = false;
    line->emitDataChanged();
  }
}

void TListViewFrameTable::ClearLines() {
  FlushTimer->stop();
  Changed.clear();
  clear();
}

TListItemFrameTable* TListViewFrameTable::Line(int index) const {
  return static_cast<TListItemFrameTable*>(topLevelItem(index));
}
