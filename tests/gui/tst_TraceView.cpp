// The Trace page's model and view on their own, over a trace list filled
// directly: rows announced in one insertion, only the rows in view formatted,
// scrolling by keys over a long trace, selection and copying, clearing.

#include <QApplication>
#include <QDateTime>
#include <QClipboard>
#include <QMimeData>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "GuiSupport.h"
#include "TraceModel.h"
#include "TraceView.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"

namespace {

TCanFrame Frame(uint32_t n) {
  TCanFrame f;
  f.Id = n & 0x7FF;
  f.Standard = true;
  f.Dlc = 4;
  f.Data[0] = static_cast<uint8_t>(n);
  f.Data[1] = static_cast<uint8_t>(n >> 8);
  f.Data[2] = static_cast<uint8_t>(n >> 16);
  f.TimeStamp = n;
  return f;
}

// Counts the rows it is asked to format.
class TCountingModel : public TTraceModel {
 public:
  using TTraceModel::TTraceModel;
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) ++Formatted;
    return TTraceModel::data(index, role);
  }
  mutable int Formatted = 0;
};

struct TFixture {
  explicit TFixture(uint32_t entries) : Model(List) {
    for (uint32_t i = 0; i < entries; ++i) List.AddFrame(Frame(i));
    new QAbstractItemModelTester(&Model, QAbstractItemModelTester::FailureReportingMode::QtTest, &Model);
    View.setModel(&Model);
    View.resize(500, 300);
    View.show();
  }
  QString Line(int i) const { return QString::fromStdString(List.ItemAt(i)->FormatLine()); }

  TKestruneTraceList List;
  TCountingModel Model;
  TTraceView View;
};

}  // namespace

class TTraceViewTest : public QObject {
  Q_OBJECT

 private slots:
  void UpdateAnnouncesNewEntriesAtOnce();
  void PaintsOnlyTheRowsInView();
  void KeysScrollALongTrace();
  void SelectAndCopy();
  void ClearEmptiesListAndView();
  void NewLinesReachTheScreen();
  void LargeSelectionsCopyInStepsOrAreRefused();
  void TimeShownAsChosen_data();
  void TimeShownAsChosen();
};

void TTraceViewTest::UpdateAnnouncesNewEntriesAtOnce() {
  TFixture f(0);
  QSignalSpy inserted(&f.Model, &QAbstractItemModel::rowsInserted);
  QVERIFY(!f.Model.Update());
  for (uint32_t i = 0; i < 25; ++i) f.List.AddFrame(Frame(i));
  QVERIFY(f.Model.Update());
  QCOMPARE(inserted.size(), 1);
  QCOMPARE(inserted[0][1].toInt(), 0);
  QCOMPARE(inserted[0][2].toInt(), 24);
  // Entries added since are not rows until the next Update.
  f.List.AddFrame(Frame(25));
  QCOMPARE(f.Model.rowCount(), 25);
  QVERIFY(f.Model.Update());
  QCOMPARE(inserted.size(), 2);
  QCOMPARE(inserted[1][1].toInt(), 25);
  QCOMPARE(inserted[1][2].toInt(), 25);
  QCOMPARE(f.Model.index(25, 0).data().toString(), QStringLiteral("ts: 25  id: 019  l: 4  data: 19 00 00 00 "));
  QCOMPARE(f.Model.index(25, 0).data(Qt::ToolTipRole), QVariant());
}

void TTraceViewTest::PaintsOnlyTheRowsInView() {
  TFixture f(200000);
  f.Model.Update();
  QVERIFY(QTest::qWaitForWindowExposed(&f.View));
  f.Model.Formatted = 0;
  f.View.scrollToBottom();
  f.View.grab();
  const int page = f.View.PageRows();
  QVERIFY(f.Model.Formatted > 0);
  QVERIFY2(f.Model.Formatted <= 2 * (page + 2), qPrintable(QString::number(f.Model.Formatted)));
  QCOMPARE(f.View.FirstVisibleRow(), 200000 - page);
  QVERIFY(f.View.IsLastRowVisible());
  QCOMPARE(f.View.indexAt(QPoint(5, (page - 1) * f.View.RowHeight() + 1)).row(), 199999);
}

void TTraceViewTest::KeysScrollALongTrace() {
  TFixture f(100000);
  f.Model.Update();
  f.View.setFocus();
  QTest::keyClick(&f.View, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(f.View.currentIndex().row(), 99999);
  QVERIFY(f.View.IsLastRowVisible());
  QTest::keyClick(&f.View, Qt::Key_PageUp);
  QCOMPARE(f.View.currentIndex().row(), 99999 - f.View.PageRows());
  QTest::keyClick(&f.View, Qt::Key_Up);
  QCOMPARE(f.View.currentIndex().row(), 99998 - f.View.PageRows());
  QCOMPARE(f.View.FirstVisibleRow(), f.View.currentIndex().row());
  QTest::keyClick(&f.View, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(f.View.currentIndex().row(), 0);
  QCOMPARE(f.View.FirstVisibleRow(), 0);
  QTest::keyClick(&f.View, Qt::Key_Up);
  QCOMPARE(f.View.currentIndex().row(), 0);

  // Typing does not search, which would format every row.
  f.Model.Formatted = 0;
  QTest::keyClicks(&f.View, QStringLiteral("ts: 5"));
  QVERIFY(f.Model.Formatted < 1000);
  QCOMPARE(f.View.currentIndex().row(), 0);
}

void TTraceViewTest::SelectAndCopy() {
  TFixture f(10);
  f.Model.Update();
  f.View.setFocus();
  QTest::keySequence(&f.View, QKeySequence::SelectAll);
  QTest::keySequence(&f.View, QKeySequence::Copy);
  QStringList all;
  for (int i = 0; i < 10; ++i) all << f.Line(i);
  QCOMPARE(QApplication::clipboard()->text(), all.join(QLatin1Char('\n')));
  // Offered as plain text, which other programs ask for (on X11 also as
  // UTF8_STRING, STRING and TEXT, which Qt derives from it).
  const QMimeData* offered = QApplication::clipboard()->mimeData();
  QVERIFY2(offered->formats().contains(QStringLiteral("text/plain")), qPrintable(offered->formats().join(' ')));
  QVERIFY(offered->hasText());
  QCOMPARE(offered->data(QStringLiteral("text/plain")), all.join(QLatin1Char('\n')).toUtf8());

  // A click picks one line, Shift+click extends to another.
  const int h = f.View.RowHeight();
  QTest::mouseClick(f.View.viewport(), Qt::LeftButton, {}, QPoint(10, 3 * h + 1));
  QTest::mouseClick(f.View.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 1 * h + 1));
  QTest::keySequence(&f.View, QKeySequence::Copy);
  QCOMPARE(QApplication::clipboard()->text(), f.Line(1) + "\n" + f.Line(2) + "\n" + f.Line(3));
}

void TTraceViewTest::ClearEmptiesListAndView() {
  TFixture f(1000);
  f.Model.Update();
  f.View.scrollToBottom();
  QVERIFY(f.View.verticalScrollBar()->maximum() > 0);
  f.Model.Clear();
  QCOMPARE(f.List.Count(), 0);
  QCOMPARE(f.Model.rowCount(), 0);
  QCOMPARE(f.View.verticalScrollBar()->maximum(), 0);
  QCOMPARE(f.View.FirstVisibleRow(), 0);
  f.View.grab();  // paints nothing, touches nothing

  // The next entry is row 0 again.
  f.List.AddFrame(Frame(7));
  QVERIFY(f.Model.Update());
  QCOMPARE(f.Model.index(0, 0).data().toString(), f.Line(0));
}

void TTraceViewTest::NewLinesReachTheScreen() {
  // What is painted, read back from the window's backing store: new lines
  // appear below the old ones, which stay as they were; at the bottom of a
  // long trace, scrolling to the end shows the newest lines.
  TFixture f(3);
  f.Model.Update();
  QVERIFY(QTest::qWaitForWindowExposed(&f.View));
  QTest::qWait(50);
  const int h = f.View.RowHeight();
  const QRect old(0, 0, f.View.viewport()->width(), 3 * h);
  const QRect added(0, 3 * h, f.View.viewport()->width(), 3 * h);
  const QImage before = GuiTest::OnScreen(f.View.viewport());
  for (uint32_t i = 3; i < 6; ++i) f.List.AddFrame(Frame(i));
  f.Model.Update();
  QTest::qWait(50);
  const QImage after = GuiTest::OnScreen(f.View.viewport());
  QVERIFY(GuiTest::Part(before, old) == GuiTest::Part(after, old));
  QVERIFY(GuiTest::Part(before, added) != GuiTest::Part(after, added));

  for (uint32_t i = 6; i < 5000; ++i) f.List.AddFrame(Frame(i));
  f.Model.Update();
  f.View.scrollToBottom();
  QTest::qWait(50);
  const QImage bottom = GuiTest::OnScreen(f.View.viewport());
  for (uint32_t i = 5000; i < 5010; ++i) f.List.AddFrame(Frame(i + 1000));
  f.Model.Update();
  f.View.scrollToBottom();
  QTest::qWait(50);
  QVERIFY(bottom != GuiTest::OnScreen(f.View.viewport()));
}

void TTraceViewTest::LargeSelectionsCopyInStepsOrAreRefused() {
  TFixture f(TTraceView::kCopyAtOnce + 20000);
  f.Model.Update();
  f.View.setFocus();
  QApplication::clipboard()->setText(QStringLiteral("before"));
  int updates = 0;
  f.View.CopyProgressHook = [&](QProgressDialog&) { ++updates; };
  QTest::keySequence(&f.View, QKeySequence::SelectAll);
  QTest::keySequence(&f.View, QKeySequence::Copy);
  QVERIFY(updates >= 4);  // the window stayed responsive while it ran
  const QString text = QApplication::clipboard()->text();
  const QStringList lines = text.split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), TTraceView::kCopyAtOnce + 20000);
  QCOMPARE(lines.first(), f.Line(0));
  QCOMPARE(lines.last(), f.Line(TTraceView::kCopyAtOnce + 19999));

  // Cancel leaves the clipboard as it was.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  f.View.CopyProgressHook = [](QProgressDialog& dialog) { dialog.cancel(); };
  QVERIFY(!f.View.CopySelection());
  QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));

  // Beyond the limit nothing is formatted: the view says so instead.
  for (int i = f.List.Count(); i <= TTraceView::kCopyLimit; ++i) f.List.AddFrame(Frame(uint32_t(i)));
  f.Model.Update();
  QTest::keySequence(&f.View, QKeySequence::SelectAll);
  QSignalSpy refused(&f.View, &TTraceView::CopyRefused);
  f.Model.Formatted = 0;
  QVERIFY(!f.View.CopySelection());
  QCOMPARE(refused.size(), 1);
  QCOMPARE(refused[0][0].toLongLong(), qint64(TTraceView::kCopyLimit) + 1);
  QVERIFY(f.Model.Formatted < 1000);
  QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
}

// A line's time in each mode: from the anchor, across the tick's wrap, before
// the start (a merged capture), to the millisecond for live frames and to
// the microsecond for frames that carry them.
void TTraceViewTest::TimeShownAsChosen_data() {
  QTest::addColumn<uint32_t>("anchorTick");
  QTest::addColumn<uint32_t>("tick");
  QTest::addColumn<int>("subMillis");
  QTest::addColumn<bool>("micros");
  QTest::addColumn<QString>("seconds");
  QTest::addColumn<qint64>("wallMicros");  // after the anchor's
  QTest::newRow("live, 1.5 s in") << 1000u << 2500u << 0 << false << "1.500" << qint64{1500000};
  QTest::newRow("live, across the wrap") << 0xFFFFFF00u << 0x100u << 0 << false << "0.512" << qint64{512000};
  QTest::newRow("file, microseconds") << 0u << 10u << 500 << true << "0.010500" << qint64{10500};
  QTest::newRow("file, an hour in") << 0u << 3600001u << 7 << true << "3600.001007" << qint64{3600001007};
  QTest::newRow("file, before the start") << 0u << 0xFFFFFFFBu << 250 << true << "-0.004750" << qint64{-4750};
}

void TTraceViewTest::TimeShownAsChosen() {
  QFETCH(uint32_t, anchorTick);
  QFETCH(uint32_t, tick);
  QFETCH(int, subMillis);
  QFETCH(bool, micros);
  QFETCH(QString, seconds);
  QFETCH(qint64, wallMicros);
  TFixture f(0);
  TCanFrame frame = Frame(0x123);
  frame.TimeStamp = tick;
  f.List.AddFrame(frame, static_cast<uint16_t>(subMillis));
  f.Model.Update();
  const TTimeAnchor anchor{anchorTick, int64_t{1436509052} * 1000000 + 249000};
  f.Model.SetTimeSource([micros] { return micros; });
  f.Model.SetTimeAnchor(anchor);
  const QString rest = QStringLiteral("  id: 123  l: 4  data: 23 01 00 00 ");
  auto line = [&] { return f.Model.index(0).data().toString(); };
  QCOMPARE(line(), QStringLiteral("ts: ") + QString::number(tick) + rest);
  f.Model.SetTimeMode(TTraceTime::Seconds);
  QCOMPARE(line(), QStringLiteral("ts: ") + seconds + rest);
  f.Model.SetTimeMode(TTraceTime::WallClock);
  const qint64 wall = anchor.WallMicros + wallMicros;
  const QString clock = QDateTime::fromMSecsSinceEpoch(wall / 1000).toString(QStringLiteral("HH:mm:ss.zzz")) +
                        (micros ? QString::number(wall % 1000).rightJustified(3, QLatin1Char('0')) : QString());
  QCOMPARE(line(), QStringLiteral("ts: ") + clock + rest);
  f.Model.SetTimeMode(TTraceTime::Tick);
  QCOMPARE(line(), QStringLiteral("ts: ") + QString::number(tick) + rest);
}

QTEST_MAIN(TTraceViewTest)
#include "tst_TraceView.moc"
