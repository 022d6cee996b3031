// The Table page's view fed straight from the window's own frame table, with
// exact time stamps: line texts and the smoothed period, insertion positions,
// change signals combined per pass, what reaches the screen, and sorting.

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "GuiSupport.h"
#include "connection/KestruneManager.h"
#include "store/KestruneTable.h"

using namespace GuiTest;

namespace {

TCanFrame Frame(uint32_t id, bool standard, std::vector<uint8_t> data, uint32_t ts, bool remote = false) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Remote = remote;
  f.Dlc = static_cast<int32_t>(data.size());
  for (size_t i = 0; i < data.size() && i < 8; ++i) f.Data[i] = data[i];
  f.TimeStamp = ts;
  return f;
}

// Counts the paint events a widget gets.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

// The window gathering, as after a successful OPEN, without a port.
struct TGathering : TWindow {
  TGathering() {
    Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(Window.get()));
    Window->TableView->viewport()->installEventFilter(&Painted);
  }
  TKestruneTable& Table() { return Window->Connection().Table(); }
  void Feed(const std::vector<TCanFrame>& frames) {
    for (const TCanFrame& f : frames) Table().AddFrame(f);
    Table().ApplyPending();
  }
  // Frames arrive; the window's timer applies them and the event loop
  // repaints, as while connected: until the view's next paint, or a
  // generous bound (a view that never repaints fails the pictures compared
  // after).
  void Arrive(const std::vector<TCanFrame>& frames) {
    for (const TCanFrame& f : frames) Table().AddFrame(f);
    const int paints = Painted.Paints;
    Window->tmUpdateTimer();
    (void)QTest::qWaitFor([&] { return Painted.Paints > paints; }, 5000);
  }
  QRect Cell(int row, int column) const {
    return Window->TableView->visualRect(Window->TableView->model()->index(row, column));
  }
  TPaintCounter Painted;
};

// True when the cell's pixels differ between the two pictures.
bool CellChanged(const QImage& before, const QImage& after, const QRect& cell) {
  return Part(before, cell) != Part(after, cell);
}

}  // namespace

class TFrameTableViewTest : public QObject {
  Q_OBJECT

 private slots:
  void LinesFollowTheRows();
  void PeriodIsSmoothed();
  void PaintedPeriodOfSteadyTrafficIsTheTruePeriod();
  void BurstOfFramesIsOneChangePerLine();
  void ChangedRowsReachTheScreen();
  void DataRepaintsWithCountScrolledAway();
  void LiveTrafficKeepsRepainting();
  void SortingKeepsRowsLive();
  void LayerNamesInTheMessageColumn();
};

void TFrameTableViewTest::LinesFollowTheRows() {
  TConfigHome home;
  TGathering w;
  w.Feed({Frame(0x300, true, {1}, 0)});
  QCOMPARE(w.Lines(), QStringList{"300|1|01|1|0"});
  // Below every line: inserted first. Above: appended. Between: in place.
  w.Feed({Frame(0x100, true, {2}, 0), Frame(0x18FEF100, false, {3}, 0), Frame(0x200, true, {}, 0),
          Frame(0x200, true, {}, 0, true)});
  const QStringList expected{"100|1|02|1|0", "200|0|Request|1|0", "200|0||1|0", "300|1|01|1|0",
                             "18FEF100|1|03|1|0"};
  QCOMPARE(w.Lines(), expected);
  for (int i = 0; i < w.Table().Count(); ++i) QCOMPARE(w->TableView->Line(i)->Row(), w.Table().ItemAt(i));

  // A shorter frame keeps the bytes after its own from the longer one before.
  w.Feed({Frame(0x300, true, {1, 2, 3, 4, 5, 6, 7, 8}, 10), Frame(0x300, true, {9}, 20)});
  QCOMPARE(w.Line(3), (QStringList{"300", "1", "09", "3", "10"}));
}

void TFrameTableViewTest::PeriodIsSmoothed() {
  TConfigHome home;
  TGathering w;
  w.Feed({Frame(0x123, true, {1, 2, 3}, 100)});
  QCOMPARE(w.Line(0), (QStringList{"123", "3", "01 02 03", "1", "0"}));
  w.Feed({Frame(0x123, true, {1, 2, 3}, 200)});
  QCOMPARE(w.Line(0)[3], QStringLiteral("2"));
  QCOMPARE(w.Line(0)[4], QStringLiteral("100"));
  w.Feed({Frame(0x123, true, {1, 2, 3}, 380)});
  QCOMPARE(w.Line(0)[4], QStringLiteral("110"));

  // The tick counter wrapping between two frames (a lower key: the first line).
  w.Feed({Frame(0x7, false, {}, 0xFFFFFFF0u), Frame(0x7, false, {}, 16)});
  QCOMPARE(w.Line(0), (QStringList{"00000007", "0", "", "2", "32"}));
}

void TFrameTableViewTest::PaintedPeriodOfSteadyTrafficIsTheTruePeriod() {
  // Steady 10, 20 and 100 ms messages whose ticks jitter by +-1 ms, the first
  // interval 2 ms short: the Period cell paints, pixel for pixel, what exact
  // traffic of that period paints (a whole-millisecond average stayed at the
  // first interval, or drifted up to 7 ms below).
  TConfigHome home;
  TGathering w;
  for (const uint32_t period : {10u, 20u, 100u}) {
    std::vector<TCanFrame> jittered, exact;
    uint32_t seed = period;
    for (uint32_t k = 0; k < 200; ++k) {
      seed = seed * 1103515245u + 12345u;
      const int offset = k == 0 ? 1 : k == 1 ? -1 : static_cast<int>((seed >> 16) % 3) - 1;
      jittered.push_back(Frame(0x123, true, {1}, 1000 + k * period + static_cast<uint32_t>(offset)));
      exact.push_back(Frame(0x123, true, {1}, 1000 + k * period));
    }
    QTest::mouseClick(w->btClearTable, Qt::LeftButton);
    w.Arrive(jittered);
    QTRY_COMPARE(w->TableView->LineCount(), 1);
    QCOMPARE(w.Line(0)[4], QString::number(period));
    const QRect cell = w.Cell(0, TFrameTableModel::kColPeriod);
    const QImage shown = Part(OnScreen(w->TableView->viewport()), cell);

    QTest::mouseClick(w->btClearTable, Qt::LeftButton);
    w.Arrive(exact);
    QTRY_COMPARE(w->TableView->LineCount(), 1);
    QCOMPARE(w.Cell(0, TFrameTableModel::kColPeriod), cell);
    QCOMPARE(Part(OnScreen(w->TableView->viewport()), cell), shown);
  }
}

void TFrameTableViewTest::BurstOfFramesIsOneChangePerLine() {
  TConfigHome home;
  TGathering w;
  w.Arrive({Frame(0x10, true, {0}, 0), Frame(0x20, true, {0}, 0), Frame(0x30, true, {0}, 0)});
  QSignalSpy changed(w->TableView->model(), &QAbstractItemModel::dataChanged);
  std::vector<TCanFrame> burst;
  for (uint32_t i = 1; i <= 5000; ++i) burst.push_back(Frame(i % 2 ? 0x10 : 0x20, true, {uint8_t(i)}, i));
  w.Arrive(burst);
  // One signal for the pass, spanning the changed lines and every column.
  QCOMPARE(w.Line(0)[3], QStringLiteral("2501"));
  QCOMPARE(w.Line(1)[3], QStringLiteral("2501"));
  QCOMPARE(changed.size(), 1);
  QCOMPARE(changed[0][0].toModelIndex(), w->TableView->model()->index(0, 0));
  QCOMPARE(changed[0][1].toModelIndex(), w->TableView->model()->index(1, TFrameTableModel::kColumnCount - 1));
  // A pass without frames says nothing.
  w->tmUpdateTimer();
  QCOMPARE(changed.size(), 1);

  // Clearing with changes still queued forgets them.
  for (uint32_t i = 0; i < 3; ++i) w.Table().AddFrame(Frame(0x10, true, {0}, 9000 + i));
  w.Table().ApplyPending();
  QTest::mouseClick(w->btClearTable, Qt::LeftButton);
  w->tmUpdateTimer();
  QCOMPARE(w->TableView->LineCount(), 0);
  QCOMPARE(changed.size(), 1);
}

void TFrameTableViewTest::ChangedRowsReachTheScreen() {
  TConfigHome home;
  TGathering w;
  w.Arrive({Frame(0x100, true, {1}, 0), Frame(0x200, true, {1}, 0), Frame(0x300, true, {1}, 0)});
  QTRY_COMPARE(w->TableView->LineCount(), 3);
  const QImage before = OnScreen(w->TableView->viewport());
  // Many more frames for the first and last rows, with longer data.
  std::vector<TCanFrame> frames;
  for (uint32_t i = 1; i <= 40; ++i) {
    frames.push_back(Frame(0x100, true, {1, uint8_t(i)}, i * 10));
    frames.push_back(Frame(0x300, true, {uint8_t(i), 2, 3}, i * 20));
  }
  w.Arrive(frames);
  const QImage after = OnScreen(w->TableView->viewport());
  for (int c = TFrameTableModel::kColDlc; c <= TFrameTableModel::kColPeriod; ++c) {
    QVERIFY2(CellChanged(before, after, w.Cell(0, c)), qPrintable(QStringLiteral("row 0 column %1").arg(c)));
    QVERIFY2(CellChanged(before, after, w.Cell(2, c)), qPrintable(QStringLiteral("row 2 column %1").arg(c)));
  }
  for (int c = 0; c <= TFrameTableModel::kColPeriod; ++c) {
    QVERIFY2(!CellChanged(before, after, w.Cell(1, c)), qPrintable(QStringLiteral("row 1 column %1").arg(c)));
    QVERIFY(!CellChanged(before, after, w.Cell(0, TFrameTableModel::kColId)));
  }
  // And again: every pass reaches the screen, not just the first.
  w.Arrive({Frame(0x300, true, {9, 9, 9}, 2000)});
  const QImage again = OnScreen(w->TableView->viewport());
  QVERIFY(CellChanged(after, again, w.Cell(2, TFrameTableModel::kColData)));
  QVERIFY(CellChanged(after, again, w.Cell(2, TFrameTableModel::kColCount)));
  QVERIFY(!CellChanged(after, again, w.Cell(0, TFrameTableModel::kColCount)));
}

void TFrameTableViewTest::DataRepaintsWithCountScrolledAway() {
  TConfigHome home;
  TGathering w;
  // A window so narrow that the table scrolls sideways; scrolled to the
  // start, the Data cell shows and the Count and Period cells are out of view.
  w->resize(560, 480);
  w.Arrive({Frame(0x100, true, {1, 2, 3, 4, 5, 6, 7, 8}, 0)});
  QTRY_COMPARE(w->TableView->LineCount(), 1);
  QScrollBar* bar = w->TableView->horizontalScrollBar();
  QTRY_VERIFY(bar->maximum() > 0);
  if (bar->value() != 0) {
    const int paints = w.Painted.Paints;
    bar->setValue(0);
    (void)QTest::qWaitFor([&] { return w.Painted.Paints > paints; }, 5000);
  }
  const QRect data = w.Cell(0, TFrameTableModel::kColData).intersected(w->TableView->viewport()->rect());
  QVERIFY(!data.isEmpty());
  QVERIFY(!w->TableView->viewport()->rect().intersects(w.Cell(0, TFrameTableModel::kColCount)));
  const QImage before = OnScreen(w->TableView->viewport());
  w.Arrive({Frame(0x100, true, {0xAA, 0xBB, 0xCC, 4, 5, 6, 7, 8}, 10)});
  QVERIFY(CellChanged(before, OnScreen(w->TableView->viewport()), data));
}

void TFrameTableViewTest::LiveTrafficKeepsRepainting() {
  // What a user watches: the simulator's steady traffic, the Table page
  // showing; pictures a second apart must differ in the Count column.
  TConfigHome home;
  TSimulator sim;
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  w->cbComPort->setEditText(sim.Port());
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(w->TableView->LineCount() >= 5, 15000);
  // Three changes in a row, each within a generous bound; a change that came
  // with a new identifier (whose line moves the others) does not count.
  int passes = 0;
  for (int tries = 0; passes < 3 && tries < 20; ++tries) {
    const int lines = w->TableView->LineCount();
    QRect counts;
    for (int row = 0; row < lines; ++row)
      counts |= w->TableView->visualRect(w->TableView->model()->index(row, TFrameTableModel::kColCount));
    const QImage before = OnScreen(w->TableView->viewport());
    const bool changed =
        QTest::qWaitFor([&] { return CellChanged(before, OnScreen(w->TableView->viewport()), counts); }, 10000);
    QVERIFY2(changed, qPrintable(QStringLiteral("pass %1").arg(passes)));
    if (w->TableView->LineCount() == lines) ++passes;
  }
  QCOMPARE(passes, 3);
  ClickPort(w);
}

void TFrameTableViewTest::SortingKeepsRowsLive() {
  TConfigHome home;
  TGathering w;
  w.Arrive({Frame(0x100, true, {1}, 0), Frame(0x200, true, {1}, 0), Frame(0x200, true, {1}, 5),
            Frame(0x300, true, {1}, 0), Frame(0x300, true, {1}, 5), Frame(0x300, true, {1}, 9)});
  QHeaderView* header = w->TableView->header();
  auto ids = [&w] {
    QStringList all;
    for (const QString& line : w.Lines()) all << line.section(QLatin1Char('|'), 0, 0);
    return all;
  };
  // A click on Count sorts ascending, a second click descending.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(TFrameTableModel::kColCount) + 5, header->height() / 2));
  QCOMPARE(ids(), (QStringList{"100", "200", "300"}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(TFrameTableModel::kColCount) + 5, header->height() / 2));
  QCOMPARE(ids(), (QStringList{"300", "200", "100"}));
  // Rows keep counting and move as their counts pass each other; the
  // selected line stays selected.
  w->TableView->setCurrentIndex(w->TableView->model()->index(2, 0));  // 100
  std::vector<TCanFrame> frames;
  for (uint32_t i = 0; i < 5; ++i) frames.push_back(Frame(0x100, true, {2}, 20 + i));
  frames.push_back(Frame(0x050, true, {2}, 30));  // a new line, sorted in at once
  w.Arrive(frames);
  QCOMPARE(ids(), (QStringList{"100", "300", "200", "050"}));
  QCOMPARE(w.Line(0)[TFrameTableModel::kColCount], QStringLiteral("6"));
  QCOMPARE(w.Line(0)[TFrameTableModel::kColData], QStringLiteral("02"));
  QCOMPARE(w->TableView->currentIndex().row(), 0);
  QCOMPARE(w.Line(0)[0], QStringLiteral("100"));
  // The header's menu goes back to the designed order.
  w->TableView->DefaultOrder();
  QCOMPARE(ids(), (QStringList{"050", "100", "200", "300"}));
  QCOMPARE(header->sortIndicatorSection(), -1);
  QCOMPARE(w->TableView->model()->headerData(TFrameTableModel::kColPeriod, Qt::Horizontal, Qt::ToolTipRole)
               .toString()
               .contains(QStringLiteral("milliseconds")),
           true);
}

void TFrameTableViewTest::LayerNamesInTheMessageColumn() {
  // Without DBC files the Message column shows only while a layer's names
  // are on; then it names J1939 lines by PGN and sender, CANopen lines by
  // service and node, and leaves other lines empty. On screen, each name
  // takes the width its text takes in the view's font.
  TConfigHome home;
  TGathering w;
  TListViewFrameTable* view = w->TableView;
  w->resize(1100, 480);
  w.Arrive({Frame(0x123, true, {1}, 0), Frame(0x705, true, {5}, 0), Frame(0x0CF00400, false, {0xF0, 0x7D}, 0),
            Frame(0x18FECA03, false, {0x40, 0xFF}, 0)});
  QCOMPARE(view->LineCount(), 4);
  QVERIFY(view->header()->isSectionHidden(TFrameTableModel::kColMessage));

  const auto message = [&](int row) { return view->model()->index(row, TFrameTableModel::kColMessage).data().toString(); };
  const auto names = [&] { return QStringList{message(0), message(1), message(2), message(3)}; };
  view->SetLayerNames(true, false);
  QVERIFY(!view->header()->isSectionHidden(TFrameTableModel::kColMessage));
  QCOMPARE(names(), (QStringList{"", "", "EEC1 (SA 00 Engine #1)", "DM1 (SA 03 Transmission #1)"}));
  view->SetLayerNames(true, true);
  QCOMPARE(names(), (QStringList{"", "Heartbeat node 5", "EEC1 (SA 00 Engine #1)", "DM1 (SA 03 Transmission #1)"}));

  // What is painted (once the view has repainted in its new layout): every
  // name whole, the lines no layer names blank.
  const QFontMetrics metrics(view->font());
  const auto wrong = [&] {
    const QImage shown = OnScreen(view->viewport());
    QString problems;
    for (int row = 0; row < 4; ++row) {
      const QRect cell = w.Cell(row, TFrameTableModel::kColMessage);
      const auto [first, last] = InkSpan(shown, cell);
      const int width = message(row).isEmpty() ? 0 : metrics.horizontalAdvance(message(row));
      const bool ok = width == 0 ? first < 0 : first >= 0 && std::abs((last - first + 1) - width) <= std::max(4, width / 10);
      if (!ok)
        problems += QStringLiteral("row %1: ink %2..%3 for a text %4 wide in a cell %5 wide; ")
                        .arg(row).arg(first).arg(last).arg(width).arg(cell.width());
    }
    return problems;
  };
  (void)QTest::qWaitFor([&] { return wrong().isEmpty(); }, 10000);
  const QString problems = wrong();
  QVERIFY2(problems.isEmpty(), qPrintable(problems));

  view->SetLayerNames(false, false);
  QVERIFY(view->header()->isSectionHidden(TFrameTableModel::kColMessage));
  QCOMPARE(names(), (QStringList{"", "", "", ""}));
}

QTEST_MAIN(TFrameTableViewTest)
#include "tst_FrameTableView.moc"
