#include "ListViewFrameTable.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <string_view>

#include "FrameTableDelegate.h"
#include "FrameTableModel.h"
#include "analysis/KestruneStats.h"
#include "decode/DbcDecoder.h"
#include "platform/Tick.h"

TListViewFrameTable::TListViewFrameTable(QWidget* parent) : QTreeView(parent) {
  FModel = new TFrameTableModel(this);
  setModel(FModel);
  setItemDelegate(new TFrameTableDelegate(this));
  // A report: flat lines under a header, nothing to expand.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // A line dragged onto the Plot page plots a signal of its identifier.
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setAllColumnsShowFocus(true);
  // No indicator until the user sorts: the table's order first.
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  header()->setSortIndicatorShown(true);
  setSortingEnabled(true);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header(), &QWidget::customContextMenuRequested, this, &TListViewFrameTable::HeaderMenu);
  FFadeTimer = new QTimer(this);
  FFadeTimer->setSingleShot(true);
  connect(FFadeTimer, &QTimer::timeout, this, &TListViewFrameTable::FadeStep);
}

namespace {
// Longer than the window's tick, so that the view's own steps come only once
// its ticks have stopped; then as often as the window's.
constexpr int kFadeIdleMs = 250;
constexpr int kFadeStepMs = 100;
}  // namespace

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
  setColumnWidth(TFrameTableModel::kColDlc, 36);
  setColumnWidth(TFrameTableModel::kColCount, std::max(kDefaultColumnWidth, eightDigits));
  setColumnWidth(TFrameTableModel::kColPeriod, kDefaultColumnWidth);
  // The Message column reads next to the identifier, and only with DBC files.
  h->moveSection(h->visualIndex(TFrameTableModel::kColMessage), 1);
  h->setSectionHidden(TFrameTableModel::kColMessage, true);
  FitNameColumns();
  // Optional columns: as wide as their caption, hidden until chosen.
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c) {
    const QString caption = FModel->headerData(c, Qt::Horizontal).toString();
    setColumnWidth(c, std::max(kDefaultColumnWidth, h->fontMetrics().horizontalAdvance(caption) + 4 * CellPadding()));
  }
  ShowChosenColumns();
  FDataMinWidth = fontMetrics().horizontalAdvance(QStringLiteral("00 00 00 00 00 00 00 00")) + 2 * CellPadding();
  FitDataColumn();
}

void TListViewFrameTable::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  FitDataColumn();
}

void TListViewFrameTable::keyPressEvent(QKeyEvent* event) {
  const QModelIndex index = currentIndex();
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && index.isValid()) {
    const QModelIndex first = index.siblingAtColumn(0);
    if (model()->hasChildren(first))
      setExpanded(first, !isExpanded(first));
    else
      emit LineEntered(index);
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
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

void TListViewFrameTable::FitNameColumns() {
  const QFontMetrics metrics = fontMetrics();
  // The widest hex digit, so that any identifier fits whatever the font.
  int digit = 0;
  for (const char c : std::string_view("0123456789ABCDEF"))
    digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
  // With DBC files the tree's expand arrows stand in the ID column, left of
  // the identifier.
  const int arrows = rootIsDecorated() ? indentation() : 0;
  setColumnWidth(TFrameTableModel::kColId, std::max(60, arrows + 8 * digit + 2 * CellPadding()));

  // Message shows the messages' and the signals' names; a very long name is
  // cut rather than leaving Data no room.
  int widest = metrics.horizontalAdvance(QStringLiteral("EngineTemperature"));
  const int limit = 40 * metrics.averageCharWidth();
  if (const TDbcDecoder* decoder = FModel->Decoder()) {
    for (const auto& file : decoder->Files()) {
      for (const TDbcMessage& message : file->Messages) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(message.Name)));
        for (const TDbcSignal& signal : message.Signals)
          widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(signal.Name)));
        if (widest >= limit) break;
      }
    }
  }
  // The layers' names: a PGN's name with a named sender, or a service and node.
  if (FModel->J1939Names())
    widest = std::max(widest, metrics.horizontalAdvance(QStringLiteral("EEC1 (SA 03 Transmission #1)")));
  if (FModel->CanOpenNames()) widest = std::max(widest, metrics.horizontalAdvance(QStringLiteral("SDO request node 127")));
  setColumnWidth(TFrameTableModel::kColMessage, std::min(widest, limit) + 2 * CellPadding());
  FitDataColumn();
}

int TListViewFrameTable::CellPadding() const {
  // What the style leaves on each side of a cell's text, plus a little air.
  return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1 + 3;
}

TListItemFrameTable* TListViewFrameTable::Line(int index) const { return FModel->Line(index); }

int TListViewFrameTable::LineCount() const { return FModel->LineCount(); }

void TListViewFrameTable::ClearLines() { FModel->Clear(); }

void TListViewFrameTable::FlushChanges() {
  FModel->FlushChanges();
  if (FModel->FadingCount() > 0 && !FPaused)
    FFadeTimer->start(kFadeIdleMs);
  else
    FFadeTimer->stop();
}

void TListViewFrameTable::FadeStep() {
  if (FPaused) return;
  FModel->Fade(Clock());
  if (FModel->FadingCount() > 0) FFadeTimer->start(kFadeStepMs);
}

void TListViewFrameTable::SetPaused(bool paused) {
  FPaused = paused;
  if (paused)
    FFadeTimer->stop();
  else if (FModel->FadingCount() > 0)
    FFadeTimer->start(kFadeIdleMs);
}

void TListViewFrameTable::DefaultOrder() {
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  FModel->sort(-1);
}

void TListViewFrameTable::SetDecoder(const TDbcDecoder* decoder) {
  FModel->SetDecoder(decoder);
  const bool decoding = decoder != nullptr;
  header()->setSectionHidden(TFrameTableModel::kColMessage,
                             !decoding && !FModel->J1939Names() && !FModel->CanOpenNames());
  setRootIsDecorated(decoding);
  setItemsExpandable(decoding);
  FitNameColumns();
  ShowChosenColumns();
}

void TListViewFrameTable::SetLayerNames(bool j1939, bool canopen) {
  FModel->SetLayerNames(j1939, canopen);
  header()->setSectionHidden(TFrameTableModel::kColMessage, FModel->Decoder() == nullptr && !j1939 && !canopen);
  FitNameColumns();
}

void TListViewFrameTable::SetStats(TKestruneStats* stats) {
  FStats = stats;
  FModel->SetStats(stats);
}

uint32_t TListViewFrameTable::Clock() const { return FClock ? FClock() : Platform::GetTickCount(); }

void TListViewFrameTable::HuntTick() { FModel->SetNow(Clock()); }

void TListViewFrameTable::Notch() {
  if (!FStats) return;
  FStats->Notch(Clock(), FModel->HoldMs());
  viewport()->update();
}

void TListViewFrameTable::ClearNotches() {
  if (!FStats) return;
  FStats->ClearNotches();
  viewport()->update();
}

const char* TListViewFrameTable::ColumnKey(int column) {
  switch (column) {
    case TFrameTableModel::kColFramesPerSecond:
      return "FramesPerSecond";
    case TFrameTableModel::kColPeriodMin:
      return "PeriodMin";
    case TFrameTableModel::kColPeriodMax:
      return "PeriodMax";
    case TFrameTableModel::kColJitter:
      return "Jitter";
    case TFrameTableModel::kColCycle:
      return "ExpectedCycle";
    default:
      return nullptr;
  }
}

bool TListViewFrameTable::ColumnChosen(int column) const {
  return ColumnKey(column) != nullptr && (FChosen >> column & 1u) != 0;
}

void TListViewFrameTable::ChooseColumn(int column, bool chosen) {
  if (!ColumnKey(column) || ColumnChosen(column) == chosen) return;
  FChosen ^= 1u << column;
  ShowChosenColumns();
}

void TListViewFrameTable::ShowChosenColumns() {
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c) {
    const bool shown = ColumnChosen(c) && (c != TFrameTableModel::kColCycle || FModel->Decoder() != nullptr);
    if (header()->isSectionHidden(c) == shown) header()->setSectionHidden(c, !shown);
  }
  FitDataColumn();
}

void TListViewFrameTable::HeaderMenu(const QPoint& pos) {
  QMenu menu(this);
  QAction* order = menu.addAction(QStringLiteral("Default order (identifier)"));
  order->setEnabled(FModel->SortColumn() >= 0);
  connect(order, &QAction::triggered, this, &TListViewFrameTable::DefaultOrder);
  menu.addSeparator();
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c) {
    QAction* item = menu.addAction(FModel->headerData(c, Qt::Horizontal).toString());
    item->setCheckable(true);
    item->setChecked(ColumnChosen(c));
    if (c == TFrameTableModel::kColCycle && !FModel->Decoder()) {
      item->setEnabled(false);
      item->setToolTip(QStringLiteral("Needs a DBC file (File > Load DBC...)"));
    }
    connect(item, &QAction::toggled, this, [this, c](bool chosen) {
      ChooseColumn(c, chosen);
      emit ColumnsChosen();
    });
  }
  menu.setToolTipsVisible(true);
  menu.exec(header()->viewport()->mapToGlobal(pos));
}
