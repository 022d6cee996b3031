#pragma once
// The Trace page's find bar (Ctrl+F): an identifier, data bytes such as
// "DE AD", or text of the line; F3 finds the next matching line and
// Shift+F3 the previous one, from the current line and once around the
// trace, skipping lines the filter hides. The line found is selected and
// scrolled into view.
//
// A search runs in steps on the UI thread's event loop (about 20 ms of work
// a step), so ten million lines are searched with the window responsive;
// Esc or the Stop button cancels it.
//
// The same bar finds text in the lines of another page (the Protocols
// page): there it looks for the text typed, whatever its case, in each
// row's text as the page gives it, in the same steps.
//
// Thread safety: UI thread only, like every widget.

#include <QWidget>

#include <functional>

#include "filter/TraceFind.h"

class QAbstractItemView;
class QComboBox;
class QElapsedTimer;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TKestruneTraceList;
class TTraceModel;
class TTraceView;

class TFindBar : public QWidget {
  Q_OBJECT

 public:
  TFindBar(TKestruneTraceList& list, TTraceModel& model, TTraceView& view, QWidget* parent = nullptr);
  // Over the rows of `view`'s model, by the text `rowText` gives for a row.
  TFindBar(QAbstractItemView& view, std::function<QString(int row)> rowText, QWidget* parent = nullptr);

  // Shows the bar and puts the focus into its text.
  void Open();
  // Starts a search from the current line; a running one is cancelled first.
  void FindNext();
  void FindPrevious();
  void Cancel();
  bool Searching() const;
  // What the bar says about the last search ("Not found", "Searching... 40%").
  QString StatusText() const;

  QLineEdit* edFind = nullptr;
  QComboBox* cbKind = nullptr;
  QPushButton* btNext = nullptr;
  QPushButton* btPrevious = nullptr;
  QPushButton* btStop = nullptr;
  QLabel* lbStatus = nullptr;

 signals:
  void Finished(bool found);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TFindBar(TKestruneTraceList* list, TTraceModel* model, QAbstractItemView& view, QWidget* parent);
  void Start(bool forward);
  void Step();
  void StepRows();
  void SetStatus(const QString& text);
  void Found(int row);

  TKestruneTraceList* List = nullptr;  // the trace's bar
  TTraceModel* Model = nullptr;
  QAbstractItemView& View;
  TTraceSearch Search;
  // A search over rows of text: where it stands, how many rows are left.
  std::function<QString(int)> RowText;
  QString RowQuery;
  int RowAt = 0;
  int RowsLeft = 0;
  int RowsTotal = 0;
  bool RowForward = true;
  bool RowSearching = false;
  QTimer* StepTimer = nullptr;
};
