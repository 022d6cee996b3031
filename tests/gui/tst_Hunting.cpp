// Hunting on the Table and Trace pages: the filter box (valid and invalid
// text, the table's context menu), Pause and resume with nothing lost, and
// the trace's find bar across a large trace.

#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include "FilterBar.h"
#include "FindBar.h"
#include "GuiSupport.h"
#include "TraceModel.h"
#include "connection/KestruneManager.h"
#include "store/KestruneTable.h"
#include "store/KestruneTrace.h"

using namespace GuiTest;

namespace {

TCanFrame Frame(uint32_t id, uint32_t ts, uint8_t byte = 0, bool standard = true) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Dlc = 2;
  f.Data[0] = byte;
  f.Data[1] = static_cast<uint8_t>(ts);
  f.TimeStamp = ts;
  return f;
}

// The window receiving as while connected, without a port: frames go through
// the manager into both stores, the timer's work is done on request.
struct TReceiving : TWindow {
  TReceiving() {
    Window->Connection().Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(Window.get()));
    // Shortcuts reach the active window only.
    Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
  }
  void Receive(const std::vector<TCanFrame>& frames) {
    for (const TCanFrame& f : frames) Window->Connection().OnFrame(f);
    Window->tmUpdateTimer();
    Window->UpdateTrace();
  }
  QStringList Ids() const {
    QStringList ids;
    for (const QString& line : Lines()) ids << line.section(QLatin1Char('|'), 0, 0);
    return ids;
  }
  QStringList TraceIds() const {
    QStringList ids;
    const QAbstractItemModel* model = Window->mTrace->model();
    for (int r = 0; r < model->rowCount(); ++r)
      ids << model->index(r, 0).data().toString().section(QStringLiteral("id: "), 1).section(QLatin1Char(' '), 0, 0);
    return ids;
  }
};

}  // namespace

class THuntingTest : public QObject {
  Q_OBJECT

 private slots:
  void FilterBoxAppliesToBothPages();
  void FilterBeingTypedKeepsTheCompletedFilter();
  void PauseFreezesTheViewsAndLosesNothing();
  void FindNextAndPreviousAcrossALargeTrace();
  void FoundLineStaysInViewWhileFramesCome();
};

void THuntingTest::FilterBoxAppliesToBothPages() {
  TConfigHome home;
  TReceiving w;
  w.Receive({Frame(0x100, 1), Frame(0x150, 2), Frame(0x200, 3), Frame(0x7DF, 4), Frame(0x150, 5)});
  QCOMPARE(w.Ids(), (QStringList{"100", "150", "200", "7DF"}));

  QTest::keyClicks(w->FilterBar->edFilter, QStringLiteral("100-1FF, !150"));
  QTest::keyClick(w->FilterBar->edFilter, Qt::Key_Return);
  QCOMPARE(w.Ids(), (QStringList{"100"}));
  QCOMPARE(w.TraceIds(), (QStringList{"100"}));
  QVERIFY(w->FilterBar->Error().isEmpty());
  // Frames that arrive go where the filter says.
  w.Receive({Frame(0x180, 6), Frame(0x7DF, 7), Frame(0x100, 8)});
  QCOMPARE(w.Ids(), (QStringList{"100", "180"}));
  QCOMPARE(w.TraceIds(), (QStringList{"100", "180", "100"}));

  // A text it cannot read says why and keeps the filter completed.
  w->FilterBar->edFilter->setText(QStringLiteral("1FF-100"));
  QVERIFY(w->FilterBar->edFilter->toolTip().contains(QStringLiteral("\"1FF-100\": the range runs backwards")));
  QVERIFY(w->FilterBar->edFilter->toolTip().contains(QStringLiteral("The filter in force: \"100-1FF, !150\"")));
  QCOMPARE(w.Ids(), (QStringList{"100", "180"}));

  // The table's menu: show one identifier only, then hide one.
  w->FilterBar->edFilter->clear();
  QCOMPARE(w.Ids(), (QStringList{"100", "150", "180", "200", "7DF"}));
  QCOMPARE(w.TraceIds().size(), 8);
  w->FilterBar->ShowOnlyIdentifier(QStringLiteral("7DF"));
  QCOMPARE(w.Ids(), (QStringList{"7DF"}));
  QCOMPARE(w.TraceIds(), (QStringList{"7DF", "7DF"}));
  w->FilterBar->edFilter->clear();
  w->FilterBar->HideIdentifier(QStringLiteral("150"));
  QCOMPARE(w->FilterBar->edFilter->text(), QStringLiteral("!150"));
  QCOMPARE(w.Ids(), (QStringList{"100", "180", "200", "7DF"}));
  // Counts go on for hidden lines; they come back with their counts.
  w.Receive({Frame(0x150, 9)});
  w->FilterBar->edFilter->clear();
  QCOMPARE(w.Line(1)[3], QStringLiteral("3"));
}

void THuntingTest::FilterBeingTypedKeepsTheCompletedFilter() {
  TConfigHome home;
  TReceiving w;
  w->resize(900, 400);
  w.Receive({Frame(0x001, 1), Frame(0x100, 2), Frame(0x1A5, 3), Frame(0x2AA, 4), Frame(0x7DF, 5)});
  const QStringList all{"001", "100", "1A5", "2AA", "7DF"};
  QLineEdit* box = w->FilterBar->edFilter;
  QWidget* table = w->TableView->viewport();
  // The rows as painted: the top of the table, which holds every line (a red
  // box may move the layout below them by a pixel or two, as Windows' style
  // does).
  auto painted = [&] {
    QCoreApplication::processEvents();
    const QImage shown = OnScreen(table);
    return shown.copy(0, 0, shown.width(), std::min(shown.height(), 160));
  };
  // What the table shows once its repaint has come (the same for a while).
  auto settled = [&] {
    QImage last = painted();
    for (int same = 0, tries = 0; same < 3 && tries < 200; ++tries) {
      QTest::qWait(20);
      const QImage now = painted();
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  };
  QTRY_COMPARE(w.Ids(), all);
  const QImage paintedAll = settled();

  // From no filter, "1G0" as typed: "1" reads and applies, "1G" does not and
  // the table shows every line again, as painted with no filter at all.
  box->setFocus();
  QTest::keyClick(box, Qt::Key_1);
  QCOMPARE(w.Ids(), QStringList{"001"});
  QTest::keyClicks(box, QStringLiteral("G0"));
  QCOMPARE(box->text(), QStringLiteral("1G0"));
  QVERIFY(!w->FilterBar->Error().isEmpty());
  QCOMPARE(w.Ids(), all);
  QCOMPARE(w.TraceIds(), all);
  QVERIFY2(box->toolTip().contains(QStringLiteral("The filter in force: none")), qPrintable(box->toolTip()));
  QTRY_COMPARE(painted(), paintedAll);

  // "2AA" completed with Enter; "2AA-1A5" typed after it keeps "2AA", not
  // the prefixes "2AA-" or "2AA-1" that would read on the way.
  box->selectAll();
  QTest::keyClicks(box, QStringLiteral("2AA"));
  QTest::keyClick(box, Qt::Key_Return);
  QCOMPARE(w.Ids(), QStringList{"2AA"});
  const QImage painted2AA = settled();
  QVERIFY(painted2AA != paintedAll);
  QTest::keyClicks(box, QStringLiteral("-1A5"));
  QVERIFY(!w->FilterBar->Error().isEmpty());
  QCOMPARE(w.Ids(), QStringList{"2AA"});
  QCOMPARE(w.TraceIds(), QStringList{"2AA"});
  QVERIFY2(box->toolTip().contains(QStringLiteral("The filter in force: \"2AA\"")), qPrintable(box->toolTip()));
  QTRY_COMPARE(painted(), painted2AA);
  // Leaving the box with the text unread completes nothing.
  w->TableView->setFocus();
  QCOMPARE(w->FilterBar->CompletedText(), QStringLiteral("2AA"));

  // Mended, it applies as typed; leaving the box completes it.
  box->setFocus();
  box->setCursorPosition(3);
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClicks(box, QStringLiteral("1A5"));
  QCOMPARE(box->text(), QStringLiteral("1A5-1A5"));
  QCOMPARE(w.Ids(), QStringList{"1A5"});
  w->TableView->setFocus();
  QCOMPARE(w->FilterBar->CompletedText(), QStringLiteral("1A5-1A5"));
  box->setFocus();
  box->end(false);
  QTest::keyClicks(box, QStringLiteral(",G"));
  QCOMPARE(w.Ids(), QStringList{"1A5"});
}

void THuntingTest::PauseFreezesTheViewsAndLosesNothing() {
  TConfigHome home;
  TReceiving w;
  w->pcData->setCurrentIndex(1);
  w.Receive({Frame(0x100, 1), Frame(0x200, 2)});
  QCOMPARE(w->mTrace->model()->rowCount(), 2);
  // Space in a view pauses.
  w->TableView->setFocus();
  w->pcData->setCurrentIndex(0);
  QTest::keyClick(w->TableView, Qt::Key_Space);
  QVERIFY(w->FilterBar->btPause->isChecked());
  std::vector<TCanFrame> more;
  for (uint32_t i = 0; i < 1000; ++i) more.push_back(Frame(i % 2 ? 0x100 : 0x300, 10 + i));
  w.Receive(more);
  QCOMPARE(w.Ids(), (QStringList{"100", "200"}));
  QCOMPARE(w.Line(0)[3], QStringLiteral("1"));
  QCOMPARE(w->mTrace->model()->rowCount(), 2);
  QCOMPARE(w->Connection().TraceList().Count(), 1002);  // the capture went on
  // Resuming shows everything that arrived.
  QTest::mouseClick(w->FilterBar->btPause, Qt::LeftButton);
  QVERIFY(!w->FilterBar->btPause->isChecked());
  w->pcData->setCurrentIndex(1);
  w->tmUpdateTimer();
  QCOMPARE(w.Ids(), (QStringList{"100", "200", "300"}));
  QCOMPARE(w.Line(0)[3], QStringLiteral("501"));
  QCOMPARE(w.Line(2)[3], QStringLiteral("500"));
  QCOMPARE(w->mTrace->model()->rowCount(), 1002);
}

void THuntingTest::FindNextAndPreviousAcrossALargeTrace() {
  TConfigHome home;
  TReceiving w;
  // Two million entries; the identifiers wanted are near the end and at 10.
  TKestruneTraceList& list = w->Connection().TraceList();
  for (uint32_t i = 0; i < 2000000; ++i)
    list.AddFrame(Frame(i == 10 || i == 1999990 ? 0x7E8 : 0x100 + (i % 64), i, static_cast<uint8_t>(i >> 12)));
  w->pcData->setCurrentIndex(1);
  w->UpdateTrace();
  QCOMPARE(w->mTrace->model()->rowCount(), 2000000);
  w->mTrace->setCurrentIndex(w->mTrace->model()->index(0, 0));

  // Ctrl+F opens the bar; F3 finds the next match, searching in steps.
  QTest::keySequence(w.Window.get(), QKeySequence::Find);
  QVERIFY(w->FindBar->isVisible());
  QTest::keyClicks(w->FindBar->edFind, QStringLiteral("7E8"));
  QTest::keySequence(w.Window.get(), QKeySequence::FindNext);
  QTRY_VERIFY(!w->FindBar->Searching());
  QCOMPARE(w->mTrace->currentIndex().row(), 10);
  QTest::keySequence(w.Window.get(), QKeySequence::FindNext);
  QTRY_VERIFY_WITH_TIMEOUT(!w->FindBar->Searching(), 30000);
  QCOMPARE(w->mTrace->currentIndex().row(), 1999990);
  QVERIFY(w->mTrace->visualRect(w->mTrace->currentIndex()).intersects(w->mTrace->viewport()->rect()));
  QTest::keySequence(w.Window.get(), QKeySequence::FindPrevious);
  QTRY_VERIFY_WITH_TIMEOUT(!w->FindBar->Searching(), 30000);
  QCOMPARE(w->mTrace->currentIndex().row(), 10);

  // Text search runs long enough to be cancelled between steps.
  w->FindBar->edFind->setText(QStringLiteral("no such text"));
  w->FindBar->FindNext();
  QVERIFY(w->FindBar->Searching());
  QVERIFY(w->FindBar->StatusText().startsWith(QStringLiteral("Searching...")));
  QTest::keyClick(w->FindBar->edFind, Qt::Key_Escape);
  QVERIFY(!w->FindBar->Searching());
  QCOMPARE(w->mTrace->currentIndex().row(), 10);

  // Data bytes, under a filter that hides the first match's identifier.
  w->FilterBar->edFilter->setText(QStringLiteral("!100"));
  QTRY_VERIFY_WITH_TIMEOUT(w->mTrace->model()->rowCount() == 2000000 - 31250, 30000);
  w->FindBar->edFind->setText(QStringLiteral("05 01"));
  w->mTrace->setCurrentIndex(w->mTrace->model()->index(0, 0));
  w->FindBar->FindNext();
  QTRY_VERIFY_WITH_TIMEOUT(!w->FindBar->Searching(), 30000);
  const QString found = w->mTrace->currentIndex().data().toString();
  QVERIFY2(found.contains(QStringLiteral("data: 05 01")) && found.contains(QStringLiteral("id: 101")), qPrintable(found));
  w->FindBar->edFind->setText(QStringLiteral("7FF"));
  w->FindBar->FindNext();
  QTRY_VERIFY_WITH_TIMEOUT(!w->FindBar->Searching(), 30000);
  QCOMPARE(w->FindBar->StatusText(), QStringLiteral("Not found"));
}

void THuntingTest::FoundLineStaysInViewWhileFramesCome() {
  TConfigHome home;
  TReceiving w;
  w->pcData->setCurrentIndex(1);
  TTraceView* view = w->mTrace;
  uint32_t ts = 0;
  auto traffic = [&](int frames) {
    std::vector<TCanFrame> batch;
    for (int i = 0; i < frames; ++i, ++ts) batch.push_back(Frame(ts == 100 ? 0x7E8 : 0x100 + (ts % 64), ts));
    w.Receive(batch);
    QTest::qWait(20);
  };
  traffic(2000);
  QVERIFY(w->Autoscroll());
  QVERIFY(view->IsLastRowVisible());

  // Enter in the find bar selects the match, and there it stays as the
  // frames go on coming: on screen, painted as the selected line.
  QTest::keySequence(w.Window.get(), QKeySequence::Find);
  QTest::keyClicks(w->FindBar->edFind, QStringLiteral("7E8"));
  QTest::keyClick(w->FindBar->edFind, Qt::Key_Return);
  QTRY_VERIFY(!w->FindBar->Searching());
  QCOMPARE(view->currentIndex().row(), 100);
  for (int tick = 0; tick < 5; ++tick) traffic(100);
  QCOMPARE(view->model()->rowCount(), 2500);
  const QRect found = view->visualRect(view->currentIndex());
  QVERIFY(view->viewport()->rect().contains(found.center()));
  const QImage painted = OnScreen(view->viewport());
  const QColor highlight = view->palette().color(view->isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                                 QPalette::Highlight);
  int lit = 0;
  for (int x = 0; x < painted.width(); ++x) lit += painted.pixel(x, found.top() + 1) == highlight.rgb();
  QVERIFY2(lit > painted.width() / 2, qPrintable(QString::number(lit)));
  QVERIFY(view->model()->index(100, 0).data().toString().contains(QStringLiteral("id: 7E8")));

  // End follows the new lines again.
  view->setFocus();
  QTest::keyClick(view, Qt::Key_End);
  traffic(100);
  QVERIFY(view->IsLastRowVisible());
  // A line clicked stays put too; scrolling to the end follows again.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, view->RowHeight() / 2));
  const int first = view->FirstVisibleRow();
  traffic(100);
  QCOMPARE(view->FirstVisibleRow(), first);
  view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  traffic(100);
  QVERIFY(view->IsLastRowVisible());
  // Scrolling away from the end stays there.
  view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  const int away = view->FirstVisibleRow();
  traffic(100);
  QCOMPARE(view->FirstVisibleRow(), away);
  QVERIFY(!view->IsLastRowVisible());
}

QTEST_MAIN(THuntingTest)
#include "tst_Hunting.moc"
