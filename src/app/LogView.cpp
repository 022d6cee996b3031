/*
 * Adds a column at the memo's left that shows, on each block's first line, the time the block was
 * added. Stamp keeps that time in each new block's user state, PaintTimes draws it for the visible
 * blocks, and UpdateMargins reserves the viewport margin and places the column there on each
 * resize and font change.
 */
#include "LogView.h"

#include <QPainter>
#include <QTextBlock>

namespace {
const QString kTimeFormat = QStringLiteral("HH:mm:ss.zzz");
// A block's user state holds its time as milliseconds since midnight; a
// block without one keeps Qt's -1.
constexpr int kNoTime = -1;
}  // namespace

// Only hands its painting to the view, which holds protected helpers such as firstVisibleBlock and
// contentOffset.
class TLogView::TTimeColumn : public QWidget {
 public:
  explicit TTimeColumn(TLogView& view) : QWidget(&view), View(view) {}

 protected:
  void paintEvent(QPaintEvent* event) override { View.PaintTimes(event); }

 private:
  TLogView& View;
};

TLogView::TLogView(QWidget* parent) : QPlainTextEdit(parent) {
  FTimes = new TTimeColumn(*this);
  // A read-only memo: nothing to undo, so no history to keep of every line.
  setUndoRedoEnabled(false);
  connect(document(), &QTextDocument::contentsChanged, this, &TLogView::Stamp);
  // Keeps the column in step with the text: a scroll moves its pixels by dy, and any other update
  // repaints the same horizontal strip.
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy != 0)
      FTimes->scroll(0, dy);
    else
      FTimes->update(0, rect.y(), FTimes->width(), rect.height());
  });
  UpdateMargins();
}

QTime TLogView::LineTime(int line) const {
  const QTextBlock block = document()->findBlockByNumber(line);
  // A line number past the end, or a block not yet stamped, gives a null QTime.
  if (!block.isValid() || block.userState() == kNoTime) return {};
  return QTime::fromMSecsSinceStartOfDay(block.userState());
}

int TLogView::TimeColumnWidth() const {
  const int space = fontMetrics().horizontalAdvance(QLatin1Char(' '));
  // The time starts one space in, and two spaces remain between it and the text.
  return fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 3 * space;
}

void TLogView::Stamp() {
  // An empty memo (a fresh one, or after Clear log) has one empty block that
  // is no line yet.
  if (document()->isEmpty()) return;
  int now = -1;
  // Walks back from the last block and stops at the first one already stamped. Every block added
  // since then gets one time, read once, so three lines appended together show the same
  // millisecond.
  for (QTextBlock block = document()->lastBlock(); block.isValid() && block.userState() == kNoTime;
       block = block.previous()) {
    if (now < 0) now = (Clock ? Clock() : QTime::currentTime()).msecsSinceStartOfDay();
    block.setUserState(now);
  }
}

void TLogView::PaintTimes(QPaintEvent* event) {
  QPainter painter(FTimes);
  const QPalette& pal = palette();
  painter.fillRect(event->rect(), pal.color(QPalette::AlternateBase));
  painter.setPen(pal.color(QPalette::Disabled, QPalette::Text));
  painter.setFont(font());
  const int space = fontMetrics().horizontalAdvance(QLatin1Char(' '));
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  while (block.isValid() && top <= event->rect().bottom()) {
    const int height = qRound(blockBoundingRect(block).height());
    // Blocks above the repainted rectangle are skipped, and the loop ends once top passes its
    // bottom.
    if (block.isVisible() && top + height >= event->rect().top() && block.userState() != kNoTime) {
      const QString time = QTime::fromMSecsSinceStartOfDay(block.userState()).toString(kTimeFormat);
      // On the block's first line, where its text starts.
      painter.drawText(QRect(space, top, FTimes->width() - 2 * space, fontMetrics().height()),
                       Qt::AlignLeft | Qt::AlignTop, time);
    }
    top += height;
    block = block.next();
  }
}

void TLogView::UpdateMargins() {
  setViewportMargins(TimeColumnWidth(), 0, 0, 0);
  const QRect area = contentsRect();
  FTimes->setGeometry(area.left(), area.top(), TimeColumnWidth(), area.height());
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  UpdateMargins();
}

void TLogView::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateMargins();
}
