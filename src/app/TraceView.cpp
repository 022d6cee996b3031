#include "TraceView.h"
#include "Dialogs.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <climits>
#include <utility>
#include <vector>

namespace {
// Room left of the text, as a memo leaves it.
constexpr int kTextMargin = 3;
}  // namespace

TTraceView::TTraceView(QWidget* parent) : QAbstractItemView(parent) {
  setSelectionMode(ExtendedSelection);
  setSelectionBehavior(SelectRows);
  setEditTriggers(NoEditTriggers);
  setTabKeyNavigation(false);
  // The scroll bars count rows, not pixels: a position is a row number, and
  // the range stays within int for any trace the list can hold.
  setVerticalScrollMode(ScrollPerItem);
  setHorizontalScrollMode(ScrollPerPixel);
  setAutoScroll(true);
  viewport()->setBackgroundRole(QPalette::Base);
  // The user's own scrolling (wheel, bar, drag): at the end it follows, away
  // from it it stays where it was put. The position is the one the action
  // goes to.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    QScrollBar* bar = verticalScrollBar();
    FFollowing = bar->sliderPosition() >= bar->maximum();
  });
}

void TTraceView::SetFollowing(bool follow) {
  FFollowing = follow;
  if (follow) scrollToBottom();
}

void TTraceView::FollowEnd() {
  if (FFollowing) scrollToBottom();
}

void TTraceView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  // The line the user went to stays in view while more lines come.
  if (current.isValid()) FFollowing = false;
}

int TTraceView::RowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int TTraceView::RowHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int TTraceView::FirstVisibleRow() const { return verticalScrollBar()->value(); }

int TTraceView::PageRows() const { return std::max(1, viewport()->height() / RowHeight()); }

bool TTraceView::IsLastRowVisible() const {
  return static_cast<int64_t>(FirstVisibleRow()) + PageRows() >= RowCount();
}

int64_t TTraceView::RowAtY(int y) const {
  const int h = RowHeight();
  // Floor division, so a point just above the viewport is the row above it.
  const int64_t offset = y >= 0 ? y / h : -((static_cast<int64_t>(-y) + h - 1) / h);
  return FirstVisibleRow() + offset;
}

int TTraceView::ClampRow(int64_t row) const {
  const int count = RowCount();
  if (count == 0) return -1;
  return static_cast<int>(std::clamp<int64_t>(row, 0, count - 1));
}

QRect TTraceView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.parent() != rootIndex()) return {};
  const int h = RowHeight();
  // Far-away rows get a place just outside the viewport, so the pixel
  // position never overflows however long the trace is.
  const int64_t y = (static_cast<int64_t>(index.row()) - FirstVisibleRow()) * h;
  const int64_t limit = static_cast<int64_t>(viewport()->height()) + h;
  const int top = static_cast<int>(std::clamp<int64_t>(y, -2 * h, limit));
  const int width = std::max(FContentWidth + 2 * kTextMargin, viewport()->width());
  return QRect(-horizontalScrollBar()->value(), top, width + horizontalScrollBar()->value(), h);
}

void TTraceView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const int row = index.row();
  const int page = PageRows();
  const int top = FirstVisibleRow();
  QScrollBar* bar = verticalScrollBar();
  switch (hint) {
    case PositionAtTop:
      bar->setValue(row);
      break;
    case PositionAtBottom:
      bar->setValue(row - page + 1);
      break;
    case PositionAtCenter:
      bar->setValue(row - page / 2);
      break;
    case EnsureVisible:
      if (row < top)
        bar->setValue(row);
      else if (static_cast<int64_t>(row) >= static_cast<int64_t>(top) + page)
        bar->setValue(row - page + 1);
      break;
  }
}

QModelIndex TTraceView::indexAt(const QPoint& point) const {
  const int64_t row = RowAtY(point.y());
  if (!model() || row < 0 || row >= RowCount()) return {};
  return model()->index(static_cast<int>(row), 0, rootIndex());
}

void TTraceView::keyboardSearch(const QString&) {}

void TTraceView::focusInEvent(QFocusEvent* event) {
  // Taking the focus makes the first line in view current, a choice of no one.
  const bool following = FFollowing;
  QAbstractItemView::focusInEvent(event);
  FFollowing = following;
}

void TTraceView::reset() {
  QAbstractItemView::reset();
  FFollowing = true;
  FContentWidth = 0;
  updateGeometries();
  viewport()->update();
}

QModelIndex TTraceView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int count = RowCount();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  const int64_t row = current.isValid() ? current.row() : FirstVisibleRow() - 1;
  int64_t target = row;
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      target = current.isValid() ? row - 1 : FirstVisibleRow();
      break;
    case MoveDown:
    case MoveNext:
      target = row + 1;
      break;
    case MovePageUp:
      target = row - PageRows();
      break;
    case MovePageDown:
      target = row + PageRows();
      break;
    case MoveHome:
      target = 0;
      break;
    case MoveEnd:
      target = count - 1;
      break;
    case MoveLeft:
    case MoveRight: {
      QScrollBar* bar = horizontalScrollBar();
      bar->setValue(bar->value() + (cursorAction == MoveLeft ? -bar->singleStep() : bar->singleStep()));
      return current;
    }
  }
  return model()->index(ClampRow(target), 0, rootIndex());
}

int TTraceView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int TTraceView::verticalOffset() const {
  // Pixels, as the base class's mouse selection expects; a trace beyond
  // INT_MAX pixels (over a hundred million lines) stops counting here.
  const int64_t pixels = static_cast<int64_t>(FirstVisibleRow()) * RowHeight();
  return static_cast<int>(std::min<int64_t>(pixels, INT_MAX));
}

bool TTraceView::isIndexHidden(const QModelIndex&) const { return false; }

void TTraceView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (!model() || !selectionModel() || RowCount() == 0) return;
  const int first = ClampRow(RowAtY(rect.top()));
  const int last = ClampRow(RowAtY(rect.bottom()));
  const QItemSelection selection(model()->index(std::min(first, last), 0, rootIndex()),
                                 model()->index(std::max(first, last), 0, rootIndex()));
  selectionModel()->select(selection, command);
}

QRegion TTraceView::visualRegionForSelection(const QItemSelection& selection) const {
  const int top = FirstVisibleRow();
  const int bottom = top + PageRows();  // the partly visible row below included
  const int h = RowHeight();
  QRegion region;
  for (const QItemSelectionRange& range : selection) {
    if (range.parent() != rootIndex()) continue;
    const int first = std::max(range.top(), top);
    const int last = std::min(range.bottom(), bottom);
    if (first > last) continue;
    region += QRect(0, (first - top) * h, viewport()->width(), (last - first + 1) * h);
  }
  return region;
}

void TTraceView::updateGeometries() {
  const int count = RowCount();
  const int page = PageRows();
  QScrollBar* vbar = verticalScrollBar();
  vbar->setSingleStep(1);
  vbar->setPageStep(page);
  vbar->setRange(0, std::max(0, count - page));
  QScrollBar* hbar = horizontalScrollBar();
  hbar->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
  hbar->setPageStep(std::max(1, viewport()->width()));
  hbar->setRange(0, std::max(0, FContentWidth + 2 * kTextMargin - viewport()->width()));
  QAbstractItemView::updateGeometries();
}

void TTraceView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  if (parent != rootIndex()) return;
  updateGeometries();
  // Only rows that land in view need painting.
  if (static_cast<int64_t>(start) <= static_cast<int64_t>(FirstVisibleRow()) + PageRows()) viewport()->update();
}

void TTraceView::scrollContentsBy(int, int) {
  // Positions are rows, not pixels, so the viewport is repainted rather than
  // shifted; it holds one screenful at most.
  viewport()->update();
}

void TTraceView::paintEvent(QPaintEvent* event) {
  const int count = RowCount();
  if (count == 0 || !model()) return;
  QPainter painter(viewport());
  const int h = RowHeight();
  const int top = FirstVisibleRow();
  const QRect area = event->rect();
  const int first = ClampRow(static_cast<int64_t>(top) + std::max(0, area.top()) / h);
  const int last = ClampRow(static_cast<int64_t>(top) + std::max(0, area.bottom()) / h);
  const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
  const QPalette& pal = palette();
  const int x = kTextMargin - horizontalScrollBar()->value();
  const int rowWidth = viewport()->width();
  const QModelIndex current = currentIndex();
  QItemSelectionModel* selection = selectionModel();
  int widest = FContentWidth;

  for (int row = first; row <= last && row >= 0; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    const QRect rowRect(0, (row - top) * h, rowWidth, h);
    const bool selected = selection && selection->isSelected(index);
    if (selected) painter.fillRect(rowRect, pal.brush(group, QPalette::Highlight));
    painter.setPen(pal.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QString text = model()->data(index, Qt::DisplayRole).toString();
    const int width = painter.fontMetrics().horizontalAdvance(text);
    widest = std::max(widest, width);
    painter.drawText(QRect(x, rowRect.top(), width + 1, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     text);
    if (index == current && hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = rowRect;
      focus.backgroundColor = pal.color(group, selected ? QPalette::Highlight : QPalette::Base);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }

  if (widest > FContentWidth) {
    FContentWidth = widest;
    // The scroll bar's range changes after this paint, not during it.
    if (!FGeometryQueued) {
      FGeometryQueued = true;
      QTimer::singleShot(0, this, [this] {
        FGeometryQueued = false;
        updateGeometries();
      });
    }
  }
}

void TTraceView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    event->accept();
    return;
  }
  QAbstractItemView::keyPressEvent(event);
  // End goes to the last line, and from there on with the lines that come.
  if (event->key() == Qt::Key_End && model() && RowCount() > 0) SetFollowing(true);
}

void TTraceView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    FContentWidth = 0;
    updateGeometries();
  }
  QAbstractItemView::changeEvent(event);
}

bool TTraceView::CopySelection() {
  if (!model() || !selectionModel()) return false;
  // Ranges in row order, overlaps merged, so each line is copied once.
  std::vector<std::pair<int, int>> ranges;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    if (range.parent() == rootIndex()) ranges.emplace_back(range.top(), range.bottom());
  if (ranges.empty()) return false;
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& [top, bottom] : ranges) {
    if (!merged.empty() && top <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, bottom);
    else
      merged.emplace_back(top, bottom);
  }
  qint64 lines = 0;
  for (const auto& [top, bottom] : merged) lines += bottom - top + 1;
  if (lines > kCopyLimit) {
    emit CopyRefused(lines);
    return false;
  }

  std::unique_ptr<QProgressDialog> dialog;
  if (lines > kCopyAtOnce) {
    dialog = Dialogs::Progress(this, QStringLiteral("Copying %1 lines...").arg(lines), static_cast<int>(lines));
  }
  // The lines are ASCII: kept as bytes, one per character, and sized from
  // the first lines so the text is not copied while it grows.
  QByteArray text;
  qint64 done = 0;
  bool cancelled = false;
  for (const auto& [top, bottom] : merged) {
    for (int row = top; row <= bottom && !cancelled; ++row) {
      const QByteArray line = model()->data(model()->index(row, 0, rootIndex()), Qt::DisplayRole).toString().toUtf8();
      if (done == 0)
        text.reserve(static_cast<qsizetype>((line.size() + 16) * lines));
      else
        text += '\n';
      text += line;
      ++done;
      if (dialog && done % 16384 == 0) {
        dialog->setValue(static_cast<int>(done));
        QCoreApplication::processEvents();
        if (CopyProgressHook) CopyProgressHook(*dialog);
        cancelled = dialog->wasCanceled();
      }
    }
  }
  dialog.reset();
  if (cancelled) return false;
  // Plain text is what other programs ask for (X11 maps it to UTF8_STRING,
  // STRING and TEXT, Windows to its Unicode text); the lines are ASCII, so the
  // same bytes serve every name, shared rather than copied.
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("text/plain"), text);
  mime->setData(QStringLiteral("text/plain;charset=utf-8"), text);
  QGuiApplication::clipboard()->setMimeData(mime);
  return true;
}
