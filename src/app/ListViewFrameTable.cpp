#include "ListViewFrameTable.h"

#include <QHeaderView>
#include <QMenu>
#include <QStyle>

#include <algorithm>

#include "FrameTableModel.h"

TListViewFrameTable::TListViewFrameTable(QWidget* parent) : QTreeView(parent) {
  FModel = new TFrameTableModel(this);
  setModel(FModel);
  // A report: flat lines under a header, nothing to expand.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
  // No indicator until the user sorts: the table's order first.
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  header()->setSortIndicatorShown(true);
  setSortingEnabled(true);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header(), &QWidget::customContextMenuRequested, this, &TListViewFrameTable::HeaderMenu);
}

void TListViewFrameTable::AddColumns() {
  QHeaderView* h = header();
  h->setStretchLastSection(false);
  h->setSectionsMovable(false);
  h->setMinimumSectionSize(16);
  for (int c = 0; c < TFrameTableModel::kColumnCount; ++c) h->setSectionResizeMode(c, QHeaderView::Interactive);
  h->setSectionResizeMode(TFrameTableModel::kColData, QHeaderView::Stretch);
  // The designed widths suit the font they were drawn with; where the
  // platform's font is wider, the ID and Count columns grow just enough to
  // show an extended identifier and a count of eight digits whole.
  const int eightDigits = fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 2 * CellPadding();
  setColumnWidth(TFrameTableModel::kColId, std::max(60, eightDigits));
  setColumnWidth(TFrameTableModel::kColDlc, 36);
  setColumnWidth(TFrameTableModel::kColCount, std::max(kDefaultColumnWidth, eightDigits));
  setColumnWidth(TFrameTableModel::kColPeriod, kDefaultColumnWidth);
  // The Message column reads next to the identifier, and only with DBC files.
  h->moveSection(h->visualIndex(TFrameTableModel::kColMessage), 1);
  setColumnWidth(TFrameTableModel::kColMessage, fontMetrics().horizontalAdvance(QStringLiteral("EngineTemperature")) +
                                                    2 * CellPadding());
  h->setSectionHidden(TFrameTableModel::kColMessage, true);
  FDataMinWidth = fontMetrics().horizontalAdvance(QStringLiteral("00 00 00 00 00 00 00 00")) + 2 * CellPadding();
  FitDataColumn();
}

void TListViewFrameTable::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  FitDataColumn();
}

void TListViewFrameTable::FitDataColumn() {
  if (FDataMinWidth == 0) return;
  QHeaderView* h = header();
  int others = 0;
  for (int c = 0; c < h->count(); ++c)
    if (c != TFrameTableModel::kColData && !h->isSectionHidden(c)) others += h->sectionSize(c);
  const bool stretch = viewport()->width() - others >= FDataMinWidth;
  const auto mode = stretch ? QHeaderView::Stretch : QHeaderView::Interactive;
  if (h->sectionResizeMode(TFrameTableModel::kColData) != mode) h->setSectionResizeMode(TFrameTableModel::kColData, mode);
  if (!stretch) h->resizeSection(TFrameTableModel::kColData, FDataMinWidth);
}

int TListViewFrameTable::CellPadding() const {
  // What the style leaves on each side of a cell's text, plus a little air.
  return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1 + 3;
}

TListItemFrameTable* TListViewFrameTable::Line(int index) const { return FModel->Line(index); }

int TListViewFrameTable::LineCount() const { return FModel->LineCount(); }

void TListViewFrameTable::ClearLines() { FModel->Clear(); }

void TListViewFrameTable::FlushChanges() { FModel->FlushChanges(); }

void TListViewFrameTable::DefaultOrder() {
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  FModel->sort(-1);
}

void TListViewFrameTable::SetDecoder(const TDbcDecoder* decoder) {
  FModel->SetDecoder(decoder);
  const bool decoding = decoder != nullptr;
  header()->setSectionHidden(TFrameTableModel::kColMessage, !decoding);
  setRootIsDecorated(decoding);
  setItemsExpandable(decoding);
  FitDataColumn();
}

void TListViewFrameTable::HeaderMenu(const QPoint& pos) {
  QMenu menu(this);
  QAction* order = menu.addAction(QStringLiteral("Default order (identifier)"));
  order->setEnabled(FModel->SortColumn() >= 0);
  connect(order, &QAction::triggered, this, &TListViewFrameTable::DefaultOrder);
  menu.exec(header()->viewport()->mapToGlobal(pos));
}
