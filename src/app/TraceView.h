#pragma once
// A read-only list of text lines with uniform row heights that costs the same
// for ten lines as for ten million: it scrolls by rows, paints only the rows
// in view and asks the model for a row's text only while painting or copying
// it. It keeps nothing per row; a selection is a few ranges.
//
// Following: while the view follows the end, FollowEnd (called as lines
// come) keeps the last line in view. A line the user makes current (a click,
// a key, a find) stops it, and so does scrolling away from the end; scrolling
// back to the end, End or Ctrl+End, or a trace that starts afresh (reset)
// starts it again.
//
// Keys: the usual cursor keys and Ctrl+A; Ctrl+C copies the selected lines,
// one line each, in row order. Typing does not search (that would format
// every row). A large selection is copied in steps under a progress dialog
// that can cancel it; one beyond kCopyLimit lines is not copied at all
// (CopyRefused), since Save trace... writes any number of lines to a file.
//
// Thread safety: UI thread only, like every widget.

#include <QAbstractItemView>

#include <cstdint>
#include <functional>

class QProgressDialog;

class TTraceView : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit TTraceView(QWidget* parent = nullptr);

  int RowHeight() const;
  int FirstVisibleRow() const;
  // Rows that fit into the viewport whole (at least 1).
  int PageRows() const;
  bool IsLastRowVisible() const;
  bool Following() const { return FFollowing; }
  // Following again scrolls to the end at once.
  void SetFollowing(bool follow);
  // Scrolls to the end if the view follows it.
  void FollowEnd();
  // Puts the selected lines on the clipboard, joined by line feeds. True when
  // it did (false: nothing selected, cancelled, or refused).
  bool CopySelection();
  static constexpr int kCopyAtOnce = 50000;
  static constexpr int kCopyLimit = 2000000;
  // Runs after every update of a long copy's progress dialog (tests press
  // its Cancel button here).
  std::function<void(QProgressDialog& dialog)> CopyProgressHook;

 signals:
  void CopyRefused(qint64 lines);

 public:

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  void keyboardSearch(const QString& search) override;
  void reset() override;

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  int RowCount() const;
  // The row under viewport y, not limited to the rows present.
  int64_t RowAtY(int y) const;
  int ClampRow(int64_t row) const;
  // The text width the horizontal scroll bar covers: the widest line painted
  // so far, so no row is ever measured that is not shown.
  int FContentWidth = 0;
  bool FGeometryQueued = false;
  bool FFollowing = true;
};
