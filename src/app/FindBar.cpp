/*
 * Drives searches in two modes. In the trace mode, a TTraceSearch walks the entries of a
 * TKestruneTraceList that the TTraceModel has rows for, and the entry found is mapped back to its
 * row. In the row mode, each row's RowText is searched without regard to case. Start sets up
 * either mode and runs a first step. Step or StepRows then does up to kStepNs of work and restarts
 * the zero-interval StepTimer, so the event loop runs between steps. Found, Not found or Cancel
 * stop the timer and hide Stop.
 */
#include "FindBar.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <string>

#include "TraceModel.h"
#include "TraceView.h"
#include "store/KestruneTrace.h"

namespace {
// Work per step of a search, then the event loop runs.
constexpr qint64 kStepNs = 20'000'000;
// The number of entries per Search.Step call, checked against the clock between calls.
constexpr int32_t kStepEntries = TKestruneTraceList::kRunSize;
}  // namespace

TFindBar::TFindBar(QAbstractItemView& view, std::function<QString(int row)> rowText, QWidget* parent)
    : TFindBar(nullptr, nullptr, view, parent) {
  // With RowText set, Start and Step take the row path, and List and Model stay null. The kind box
  // is hidden because it is not used there.
  RowText = std::move(rowText);
  cbKind->hide();
  edFind->setPlaceholderText(QStringLiteral("text of the line"));
}

TFindBar::TFindBar(TKestruneTraceList& list, TTraceModel& model, TTraceView& view, QWidget* parent)
    : TFindBar(&list, &model, view, parent) {}

TFindBar::TFindBar(TKestruneTraceList* list, TTraceModel* model, QAbstractItemView& view, QWidget* parent)
    : QWidget(parent), List(list), Model(model), View(view) {
  setObjectName(QStringLiteral("FindBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  auto* label = new QLabel(QStringLiteral("Find"), this);
  edFind = new QLineEdit(this);
  edFind->setObjectName(QStringLiteral("edFind"));
  edFind->setPlaceholderText(QStringLiteral("identifier, bytes (DE AD) or text"));
  label->setBuddy(edFind);
  cbKind = new QComboBox(this);
  cbKind->setObjectName(QStringLiteral("cbFindKind"));
  cbKind->addItems({QStringLiteral("Any"), QStringLiteral("Identifier"), QStringLiteral("Data bytes"),
                    QStringLiteral("Text")});
  cbKind->setToolTip(QStringLiteral("Any: 3 or 8 hex digits find an identifier, pairs of hex digits find data bytes, "
                                    "anything else finds text in the line"));
  btPrevious = new QPushButton(QStringLiteral("Previous"), this);
  btPrevious->setToolTip(QStringLiteral("Shift+F3"));
  btNext = new QPushButton(QStringLiteral("Next"), this);
  btNext->setToolTip(QStringLiteral("F3"));
  btStop = new QPushButton(QStringLiteral("Stop"), this);
  btStop->setVisible(false);
  lbStatus = new QLabel(this);
  lbStatus->setObjectName(QStringLiteral("lbFindStatus"));
  lbStatus->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("Searching... 100%")));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setToolTip(QStringLiteral("Esc"));
  layout->addWidget(label);
  layout->addWidget(edFind, 1);
  layout->addWidget(cbKind);
  layout->addWidget(btPrevious);
  layout->addWidget(btNext);
  layout->addWidget(btStop);
  layout->addWidget(lbStatus);
  layout->addWidget(close);

  StepTimer = new QTimer(this);
  // With a zero interval the timer fires as soon as pending events have been handled, so each step
  // comes after input such as Esc.
  StepTimer->setInterval(0);
  connect(StepTimer, &QTimer::timeout, this, &TFindBar::Step);
  connect(btNext, &QPushButton::clicked, this, &TFindBar::FindNext);
  connect(btPrevious, &QPushButton::clicked, this, &TFindBar::FindPrevious);
  connect(btStop, &QPushButton::clicked, this, &TFindBar::Cancel);
  connect(close, &QPushButton::clicked, this, [this] {
    // Cancelling first means no step fires after the bar is hidden.
    Cancel();
    hide();
    View.setFocus();
  });
  connect(edFind, &QLineEdit::returnPressed, this, &TFindBar::FindNext);
  // A status such as "Not found" is cleared once the text changes, because it belonged to the old
  // text.
  connect(edFind, &QLineEdit::textChanged, this, [this] { SetStatus(QString()); });
}

void TFindBar::Open() {
  show();
  edFind->setFocus();
  edFind->selectAll();
}

void TFindBar::FindNext() { Start(true); }
void TFindBar::FindPrevious() { Start(false); }

bool TFindBar::Searching() const { return RowSearching || Search.State() == TTraceSearch::TState::Running; }

QString TFindBar::StatusText() const { return lbStatus->text(); }

void TFindBar::SetStatus(const QString& text) { lbStatus->setText(text); }

void TFindBar::Cancel() {
  // Nothing is done when no search runs, so the last status is not replaced by "Stopped".
  if (!Searching()) return;
  RowSearching = false;
  Search.Cancel();
  StepTimer->stop();
  btStop->setVisible(false);
  SetStatus(QStringLiteral("Stopped"));
}

void TFindBar::Start(bool forward) {
  Search.Cancel();
  RowSearching = false;
  StepTimer->stop();
  if (isHidden()) show();
  if (RowText) {
    RowQuery = edFind->text();
    // With an empty query nothing starts and Stop stays hidden.
    if (RowQuery.isEmpty()) return;
    RowsTotal = View.model() != nullptr ? View.model()->rowCount() : 0;
    const QModelIndex current = View.currentIndex();
    RowForward = forward;
    // The first step moves past RowAt. With no current row, a forward search starts at RowsTotal -
    // 1 so that it wraps to row 0 first, and a backward search starts at 0 so that it wraps to the
    // last row.
    RowAt = current.isValid() ? current.row() : (forward ? RowsTotal - 1 : 0);
    // Each row is examined once, the current row last. From row 4 of 10, going forward: rows 5 to
    // 9, then 0 to 4.
    RowsLeft = RowsTotal;
    RowSearching = true;
    btStop->setVisible(true);
    StepRows();
    return;
  }
  TTraceQuery query;
  std::string error;
  const auto kind = static_cast<TTraceQuery::TKind>(cbKind->currentIndex());
  if (!query.Parse(edFind->text().toStdString(), kind, error)) {
    // A query that does not parse is shown as the status, and no search starts.
    SetStatus(QString::fromStdString(error));
    return;
  }
  // Over the entries that have rows: the last row's entry and all before it.
  const int rows = Model->rowCount();
  // Entries after the last row's entry have no row yet and are left out. If the last row shows
  // entry 1203, the count is 1204.
  const int32_t count = rows > 0 ? Model->EntryOfRow(rows - 1) + 1 : 0;
  const QModelIndex current = View.currentIndex();
  int32_t from = current.isValid() ? Model->EntryOfRow(current.row()) : (forward ? count - 1 : 0);
  Search.Start(query, Model->Filter(), from, forward, count);
  btStop->setVisible(true);
  Step();
}

void TFindBar::Found(int row) {
  StepTimer->stop();
  btStop->setVisible(false);
  const QModelIndex index = View.model()->index(row, 0);
  View.setCurrentIndex(index);
  View.scrollTo(index, QAbstractItemView::PositionAtCenter);
  SetStatus(QString());
  emit Finished(true);
}

void TFindBar::StepRows() {
  QElapsedTimer clock;
  clock.start();
  // Rows that came meanwhile are not searched: the search covers the rows of its start.
  const int rows = View.model() != nullptr ? View.model()->rowCount() : 0;
  while (RowsLeft > 0 && clock.nsecsElapsed() < kStepNs) {
    // The clock is read every 256 rows, so one step may run past kStepNs by up to 256 RowText
    // calls.
    for (int n = 0; n < 256 && RowsLeft > 0; ++n) {
      RowAt = RowForward ? (RowAt + 1 >= RowsTotal ? 0 : RowAt + 1) : (RowAt <= 0 ? RowsTotal - 1 : RowAt - 1);
      --RowsLeft;
      // Rows removed since the start are skipped rather than passed to RowText.
      if (RowAt < rows && RowText(RowAt).contains(RowQuery, Qt::CaseInsensitive)) {
        RowSearching = false;
        Found(RowAt);
        return;
      }
    }
  }
  if (RowsLeft > 0) {
    // RowsLeft > 0 implies RowsTotal > 0, so the division is defined. With 1000 rows and 250 left,
    // this shows 75%.
    SetStatus(QStringLiteral("Searching... %1%").arg(100 - static_cast<int>(100LL * RowsLeft / RowsTotal)));
    StepTimer->start();
    return;
  }
  RowSearching = false;
  StepTimer->stop();
  btStop->setVisible(false);
  SetStatus(QStringLiteral("Not found"));
  emit Finished(false);
}

void TFindBar::Step() {
  if (RowText) {
    // A timer tick arriving after a row search has ended does nothing.
    if (RowSearching) StepRows();
    return;
  }
  QElapsedTimer clock;
  clock.start();
  while (Search.State() == TTraceSearch::TState::Running && clock.nsecsElapsed() < kStepNs)
    Search.Step(*List, kStepEntries);
  switch (Search.State()) {
    case TTraceSearch::TState::Running: {
      // A total of zero shows 0% instead of dividing by zero.
      const int percent = Search.Total() > 0 ? static_cast<int>(100 * Search.Examined() / Search.Total()) : 0;
      SetStatus(QStringLiteral("Searching... %1%").arg(percent));
      StepTimer->start();
      return;
    }
    case TTraceSearch::TState::Found:
      Found(Model->RowOfEntry(Search.Found()));
      return;
    case TTraceSearch::TState::NotFound:
      StepTimer->stop();
      btStop->setVisible(false);
      SetStatus(QStringLiteral("Not found"));
      emit Finished(false);
      return;
    // Idle means nothing is running, for example after Cancel, so only the timer is stopped.
    case TTraceSearch::TState::Idle:
      StepTimer->stop();
      return;
  }
}

void TFindBar::keyPressEvent(QKeyEvent* event) {
  // The first Esc stops a running search; the next one closes the bar and returns the focus to the
  // view.
  if (event->key() == Qt::Key_Escape) {
    if (Searching()) {
      Cancel();
    } else {
      hide();
      View.setFocus();
    }
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
