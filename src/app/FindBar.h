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
// Thread safety: UI thread only, like every widget.

#include <QWidget>

#include "filter/TraceFind.h"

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
  void Start(bool forward);
  void Step();
  void SetStatus(const QString& text);

  TKestruneTraceList& List;
  TTraceModel& Model;
  TTraceView& View;
  TTraceSearch Search;
  QTimer* StepTimer = nullptr;
};
