// The Table page's view fed straight from the window's own frame table, with
// exact time stamps: line texts and the smoothed period, insertion positions,
// and one change signal per line for a burst of frames.

#include <QPushButton>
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

// The window gathering, as after a successful OPEN, without a port.
struct TGathering : TWindow {
  TGathering() {
    Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(Window.get()));
  }
  TKestruneTable& Table() { return Window->Connection().Table(); }
  void Feed(const std::vector<TCanFrame>& frames) {
    for (const TCanFrame& f : frames) Table().AddFrame(f);
    Table().ApplyPending();
  }
};

}  // namespace

class TFrameTableViewTest : public QObject {
  Q_OBJECT

 private slots:
  void LinesFollowTheRows();
  void PeriodIsSmoothed();
  void BurstOfFramesIsOneChangePerLine();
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

void TFrameTableViewTest::BurstOfFramesIsOneChangePerLine() {
  TConfigHome home;
  TGathering w;
  w.Feed({Frame(0x10, true, {0}, 0), Frame(0x20, true, {0}, 0)});
  QTest::qWait(1);
  QSignalSpy changed(w->TableView->model(), &QAbstractItemModel::dataChanged);
  std::vector<TCanFrame> burst;
  for (uint32_t i = 1; i <= 5000; ++i) burst.push_back(Frame(i % 2 ? 0x10 : 0x20, true, {uint8_t(i)}, i));
  w.Feed(burst);
  // The texts are current at once; the view hears once per line.
  QCOMPARE(w.Line(0)[3], QStringLiteral("2501"));
  QCOMPARE(w.Line(1)[3], QStringLiteral("2501"));
  QTRY_COMPARE(changed.size(), 2);
  QTest::qWait(20);
  QCOMPARE(changed.size(), 2);

  // Clearing with changes still queued forgets them.
  w.Feed({Frame(0x10, true, {0}, 9000)});
  QTest::mouseClick(w->btClearTable, Qt::LeftButton);
  QTest::qWait(20);
  QCOMPARE(w->TableView->topLevelItemCount(), 0);
}

QTEST_MAIN(TFrameTableViewTest)
#include "tst_FrameTableView.moc"
