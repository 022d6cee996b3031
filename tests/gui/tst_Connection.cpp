// The window connected to an adapter on a real pseudo-terminal: a scripted
// adapter for exact frames and timing, the simulated adapter for live
// traffic. OPEN and CLOSE, the table's lines, the trace page and Autoscroll,
// copying trace lines, clearing, a failed initialization, hot-plug while
// open, and the settings and the port after the window is gone.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QAbstractItemView>

#include "GuiSupport.h"
#include "TraceModel.h"
#include "connection/KestruneManager.h"
#include "protocol/KestrunePacket.h"
#include "store/KestruneTable.h"
#include "store/KestruneTrace.h"
#include "support/ScriptedAdapter.h"

using namespace GuiTest;
using TestSupport::DataFrameBytes;
using TestSupport::MakeFrame;
using TestSupport::ServiceFrameBytes;
using TestSupport::TScriptedAdapter;

namespace {

constexpr int kWaitMs = 15000;
constexpr uint32_t kInitId = TKestrunePacketInit::kId;
constexpr uint32_t kSetRateId = TKestrunePacketSetRate::kId;

TCanFrame Standard(uint32_t id, std::vector<uint8_t> data) { return MakeFrame(id, std::move(data), true); }
TCanFrame Extended(uint32_t id, std::vector<uint8_t> data) { return MakeFrame(id, std::move(data), false); }
TCanFrame Remote(uint32_t id, int dlc, bool standard = true) {
  TCanFrame f = MakeFrame(id, {}, standard);
  f.Remote = true;
  f.Dlc = dlc;
  return f;
}

// An adapter that acknowledges both commands.
struct TAdapter : TScriptedAdapter {
  TAdapter() {
    Ack(kInitId, 5);
    Ack(kSetRateId, 5);
  }
  void Frame(const TCanFrame& frame, int delayMs = 0) { Send(DataFrameBytes(frame), delayMs); }
};

void Open(TWindow& w, const std::string& port) {
  w->cbComPort->setEditText(QString::fromStdString(port));
  ClickPort(w);
}

int TraceCount(TWindow& w) { return w->Connection().TraceList().Count(); }

}  // namespace

class TConnectionTest : public QObject {
  Q_OBJECT

 private slots:
  void FramesBecomeSortedLines();
  void HandshakeFramesReachOnlyTheTrace();
  void TracePageFollowsAutoscroll();
  void TraceShownAfterClose();
  void ClearTableAndTrace();
  void FailedInitializationLeavesThePortFree();
  void HotPlugWhileOpen();
  void ShutdownWhileOpenSavesAndFreesThePort();
  void LiveTrafficFromTheSimulator();
  void RateChangeWhileOpenIsSentAtOnce();
  void WheelAndArrowsOverTheRateBoxWhileOpenSendNothing();
  void KeysForOpenCloseRecordAndDetect();
  void UnansweredRateChangeKeepsTheRateInUse();
  void OpenAsksBeforeClearingAnUnsavedTrace();
  void StableNameIsOpenedAndRemembered();
};

void TConnectionTest::FramesBecomeSortedLines() {
  TConfigHome home;
  TAdapter adapter;
  QVERIFY(adapter.IsOpen());
  TWindow w;
  Open(w, adapter.PortPath());
  QVERIFY(w.Messages.empty());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QCOMPARE(w->btPort->text(), QStringLiteral("CLOSE"));
  QVERIFY(!w->cbComPort->isEnabled());
  QVERIFY(w->tmUpdate->isActive());

  adapter.Frame(Standard(0x123, {1, 2, 3}));
  QTRY_COMPARE_WITH_TIMEOUT(w.Lines(), QStringList{"123|3|01 02 03|1|0"}, kWaitMs);

  // The same frame twice, 100 ms apart: the line counts them and shows the
  // interval.
  QTest::mouseClick(w->btClearTable, Qt::LeftButton);
  adapter.Frame(Standard(0x123, {1, 2, 3}));
  adapter.Frame(Standard(0x123, {1, 2, 3}), 100);
  QTRY_COMPARE_WITH_TIMEOUT(w.Lines().size(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(w.Line(0)[3], QStringLiteral("2"), kWaitMs);
  const int period = w.Line(0)[4].toInt();
  QVERIFY2(period >= 60 && period <= 300, qPrintable(w.Line(0)[4]));

  adapter.Frame(Remote(0x7FF, 2));
  adapter.Frame(Standard(0x200, {}));                             // no data: an empty Data cell
  adapter.Frame(Standard(0x300, {1, 2, 3, 4, 5, 6, 7, 8}));       // shown whole
  adapter.Frame(Extended(0x5, {0xAB}));
  adapter.Frame(Standard(0x5, {0xCD}));                           // above its extended namesake
  adapter.Frame(Standard(0x001, {0xEE}));                         // lowest: the first line
  QTRY_COMPARE_WITH_TIMEOUT(w->TableView->LineCount(), 7, kWaitMs);
  // Sorted as the frame table is: by identifier, then standard before
  // extended.
  const QStringList expected{"001|1|EE|1|0",
                             "005|1|CD|1|0",
                             "00000005|1|AB|1|0",
                             "123|3|01 02 03|2|" + QString::number(period),
                             "200|0||1|0",
                             "300|8|01 02 03 04 05 06 07 08|1|0",
                             "7FF|2|Request|1|0"};
  QCOMPARE(w.Lines(), expected);

  // A Dlc above 8 shows as 8 with eight bytes.
  TCanFrame twelve = Standard(0x300, {9, 9, 9, 9, 9, 9, 9, 9});
  twelve.Dlc = 12;
  adapter.Frame(twelve);
  QTRY_COMPARE_WITH_TIMEOUT(w.Line(5)[3], QStringLiteral("2"), kWaitMs);
  QCOMPARE(w.Line(5)[1], QStringLiteral("8"));
  QCOMPARE(w.Line(5)[2], QStringLiteral("09 09 09 09 09 09 09 09"));

  // CLOSE: the controls go back, the lines stay, later frames change nothing.
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QCOMPARE(w->btPort->text(), QStringLiteral("OPEN"));
  QVERIFY(w->cbComPort->isEnabled());
  QVERIFY(!w->tmUpdate->isActive());
  QVERIFY(w->mLog->toPlainText().contains(QStringLiteral("** Stop")));
  const QStringList shown = w.Lines();
  adapter.Frame(Standard(0x001, {0xEE}));
  QTest::qWait(300);
  QCOMPARE(w.Lines(), shown);
}

void TConnectionTest::HandshakeFramesReachOnlyTheTrace() {
  TConfigHome home;
  TScriptedAdapter adapter;
  // A frame on the bus while the adapter answers the init command.
  std::vector<uint8_t> reply = DataFrameBytes(Standard(0x555, {0x55}));
  const std::vector<uint8_t> ack = ServiceFrameBytes(kInitId);
  reply.insert(reply.end(), ack.begin(), ack.end());
  adapter.OnCommand(kInitId, reply, 5);
  adapter.Ack(kSetRateId, 5);

  TWindow w;
  // Twice: after a first connection the table must not gather during the
  // second handshake either.
  for (int round = 0; round < 2; ++round) {
    Open(w, adapter.PortPath());
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    QCOMPARE(TraceCount(w), 1);
    QCOMPARE(w->Connection().TraceList().ItemAt(0)->Id(), 0x555u);
    adapter.Send(DataFrameBytes(Standard(0x100, {1})));
    QTRY_COMPARE_WITH_TIMEOUT(w.Lines(), QStringList{"100|1|01|1|0"}, kWaitMs);
    ClickPort(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  }
}

void TConnectionTest::TracePageFollowsAutoscroll() {
  TConfigHome home;
  TAdapter adapter;
  TWindow w;
  Open(w, adapter.PortPath());
  w->pcData->setCurrentIndex(1);
  TTraceView* view = w->mTrace;

  for (int i = 0; i < 200; ++i) adapter.Frame(Standard(0x100 + (i % 16), {static_cast<uint8_t>(i)}));
  QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 200, kWaitMs);
  QVERIFY(view->PageRows() < 200);
  QVERIFY(view->IsLastRowVisible());
  const QString last = view->model()->index(199, 0).data().toString();
  QCOMPARE(last, QString::fromStdString(w->Connection().TraceList().ItemAt(199)->FormatLine()));
  QVERIFY(last.endsWith(QStringLiteral("data: C7 ")));

  // Autoscroll off: new lines come, the view stays where the user put it.
  QTest::mouseClick(w->cbTraceAutoscroll, Qt::LeftButton);
  QVERIFY(!w->Autoscroll());
  view->verticalScrollBar()->setValue(10);
  for (int i = 0; i < 100; ++i) adapter.Frame(Standard(0x100, {1}));
  QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 300, kWaitMs);
  QCOMPARE(view->FirstVisibleRow(), 10);
  QVERIFY(!view->IsLastRowVisible());

  // And on again: the last line comes into view with the next lines.
  QTest::mouseClick(w->cbTraceAutoscroll, Qt::LeftButton);
  adapter.Frame(Standard(0x100, {2}));
  QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 301, kWaitMs);
  QVERIFY(view->IsLastRowVisible());

  // Ctrl+C copies the selected lines, one line each, in order.
  view->setFocus();
  view->selectionModel()->select(QItemSelection(view->model()->index(4, 0), view->model()->index(5, 0)),
                                 QItemSelectionModel::ClearAndSelect);
  view->selectionModel()->select(view->model()->index(2, 0), QItemSelectionModel::Select);
  QTest::keySequence(view, QKeySequence::Copy);
  const auto line = [&](int i) { return QString::fromStdString(w->Connection().TraceList().ItemAt(i)->FormatLine()); };
  QCOMPARE(QApplication::clipboard()->text(), line(2) + "\n" + line(4) + "\n" + line(5));

  // A mouse drag selects the lines it passes.
  const int h = view->RowHeight();
  view->verticalScrollBar()->setValue(0);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(20, h / 2));
  QMouseEvent move(QEvent::MouseMove, QPointF(20, 2 * h + h / 2), view->viewport()->mapToGlobal(QPointF(20, 2 * h + h / 2)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &move);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(20, 2 * h + h / 2));
  QTest::keySequence(view, QKeySequence::Copy);
  QCOMPARE(QApplication::clipboard()->text(), line(0) + "\n" + line(1) + "\n" + line(2));
}

void TConnectionTest::TraceShownAfterClose() {
  TConfigHome home;
  TAdapter adapter;
  TWindow w;
  Open(w, adapter.PortPath());
  for (int i = 0; i < 50; ++i) adapter.Frame(Standard(0x10, {1}));
  QTRY_COMPARE_WITH_TIMEOUT(TraceCount(w), 50, kWaitMs);
  ClickPort(w);
  // Never on the Trace page while open: it fills when the user switches to it.
  QCOMPARE(w->mTrace->model()->rowCount(), 0);
  w->pcData->setCurrentIndex(1);
  QCOMPARE(w->mTrace->model()->rowCount(), 50);
  QVERIFY(w->mTrace->IsLastRowVisible());

  // On the Trace page at CLOSE: the lines since the last tick are shown too.
  Open(w, adapter.PortPath());
  QCOMPARE(w->mTrace->model()->rowCount(), 0);
  for (int i = 0; i < 30; ++i) adapter.Frame(Standard(0x10, {2}));
  QTRY_COMPARE_WITH_TIMEOUT(TraceCount(w), 30, kWaitMs);
  ClickPort(w);
  QCOMPARE(w->mTrace->model()->rowCount(), 30);
}

void TConnectionTest::ClearTableAndTrace() {
  TConfigHome home;
  TAdapter adapter;
  TWindow w;
  Open(w, adapter.PortPath());
  w->pcData->setCurrentIndex(1);
  adapter.Frame(Standard(0x123, {1}));
  adapter.Frame(Standard(0x123, {1}), 50);
  adapter.Frame(Standard(0x124, {1}));
  QTRY_COMPARE_WITH_TIMEOUT(w->TableView->LineCount(), 2, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(w.Line(0)[3], QStringLiteral("2"), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(w->mTrace->model()->rowCount(), 3, kWaitMs);

  QTest::mouseClick(w->btClearTable, Qt::LeftButton);
  QCOMPARE(w->TableView->LineCount(), 0);
  QCOMPARE(w->Connection().Table().Count(), 0);
  adapter.Frame(Standard(0x123, {7}));
  QTRY_COMPARE_WITH_TIMEOUT(w.Lines(), QStringList{"123|1|07|1|0"}, kWaitMs);

  QTRY_COMPARE_WITH_TIMEOUT(w->mTrace->model()->rowCount(), 4, kWaitMs);
  QTest::mouseClick(w->btClearTrace, Qt::LeftButton);
  QCOMPARE(w->mTrace->model()->rowCount(), 0);
  adapter.Frame(Standard(0x123, {8}));
  QTRY_COMPARE_WITH_TIMEOUT(w->mTrace->model()->rowCount(), 1, kWaitMs);
  QVERIFY(w->mTrace->model()->index(0, 0).data().toString().endsWith(QStringLiteral("data: 08 ")));

  QVERIFY(!w->mLog->toPlainText().isEmpty());
  QTest::mouseClick(w->btClearLog, Qt::LeftButton);
  QVERIFY(w->mLog->toPlainText().isEmpty());
}

void TConnectionTest::FailedInitializationLeavesThePortFree() {
  TConfigHome home;
  TScriptedAdapter adapter;  // answers nothing at first
  TWindow w;
  w->cbCanRate->setCurrentIndex(7);  // 125 kbit/s
  Open(w, adapter.PortPath());
  QCOMPARE(w.ErrorTexts(), QStringList{"Adapter initialization failed"});
  QCOMPARE(w.Messages[0].Title, QStringLiteral("KestruneCanMonitor - Error!"));
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QCOMPARE(w->btPort->text(), QStringLiteral("OPEN"));
  QVERIFY(w->cbComPort->isEnabled());
  QVERIFY(!w->tmUpdate->isActive());
  // The log of the attempt is there, up to the stop.
  const QString log = w->mLog->toPlainText();
  QVERIFY2(log.contains(QStringLiteral("** Start")) && log.contains(QStringLiteral("** Stop")), qPrintable(log));

  // The port can be opened again at once.
  adapter.Ack(kInitId, 5);
  adapter.Ack(kSetRateId, 5);
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QCOMPARE(w.Messages.size(), size_t{1});
  ClickPort(w);

  // A failed start still remembers the port and the rate.
  TScriptedAdapter silent;
  w->cbCanRate->setCurrentIndex(11);  // 500 kbit/s
  Open(w, silent.PortPath());
  QCOMPARE(w.Messages.size(), size_t{2});
  w.Destroy();
  const QByteArray file = home.Read();
  QVERIFY2(file.contains("Port=" + QByteArray::fromStdString(silent.PortPath()) + "\r\n"), file.constData());
  QVERIFY2(file.contains("Rate=500000"), file.constData());
}

void TConnectionTest::HotPlugWhileOpen() {
  TConfigHome home;
  TAdapter adapter;
  auto monitor = std::make_unique<TFakePortMonitor>(true);
  TFakePortMonitor* fake = monitor.get();
  TWindow w({"/dev/ttyUSB0"}, std::move(monitor));
  Open(w, adapter.PortPath());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);

  *w.Ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  fake->Fire();
  QTRY_COMPARE_WITH_TIMEOUT(w->cbComPort->count(), 2, kWaitMs);
  QCOMPARE(w->cbComPort->currentText(), QString::fromStdString(adapter.PortPath()));
  QVERIFY(!w->cbComPort->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);

  // Events that are not about serial ports change nothing.
  fake->Change = false;
  *w.Ports = {};
  fake->Fire();
  QTRY_COMPARE_WITH_TIMEOUT(fake->Taken, 2, kWaitMs);
  QCOMPARE(w->cbComPort->count(), 2);
}

void TConnectionTest::ShutdownWhileOpenSavesAndFreesThePort() {
  TConfigHome home;
  TAdapter adapter;
  {
    TWindow w;
    w->cbCanRate->setCurrentIndex(7);
    Open(w, adapter.PortPath());
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    for (int i = 0; i < 20; ++i) adapter.Frame(Standard(0x10, {1}));
    QTest::qWait(50);
  }
  const QByteArray file = home.Read();
  QVERIFY2(file.contains("Port=" + QByteArray::fromStdString(adapter.PortPath()) + "\r\n"), file.constData());
  QVERIFY2(file.contains("Rate=125000"), file.constData());
  // The threads are gone and the port is closed: it opens again.
  TKestruneManager other;
  QVERIFY2(other.OpenPort(adapter.PortPath()), other.LastError().c_str());
  other.ClosePort();
}

void TConnectionTest::LiveTrafficFromTheSimulator() {
  TConfigHome home;
  TSimulator sim;
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  w->cbCanRate->setCurrentIndex(11);
  Open(w, sim.Port().toStdString());
  QVERIFY2(w.Messages.empty(), w.Messages.empty() ? "" : qPrintable(w.Messages[0].Text));
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  w->pcData->setCurrentIndex(1);

  // Lines appear and keep counting while the simulator runs.
  QTRY_VERIFY_WITH_TIMEOUT(w->TableView->LineCount() >= 5, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(w.Line(0)[3].toInt() >= 2 || w.Line(1)[3].toInt() >= 2, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(w->mTrace->model()->rowCount() >= 50, kWaitMs);

  // In the frame table's order: by identifier, remote before data, standard
  // before extended.
  ClickPort(w);
  std::vector<uint32_t> keys;
  for (const QStringList& line : [&] {
         QList<QStringList> all;
         for (int i = 0; i < w->TableView->LineCount(); ++i) all << w.Line(i);
         return all;
       }()) {
    bool ok = false;
    const uint32_t id = line[0].toUInt(&ok, 16);
    QVERIFY(ok);
    keys.push_back(RowKey(id, line[2] == QStringLiteral("Request"), line[0].size() == 3));
  }
  QVERIFY(std::is_sorted(keys.begin(), keys.end()));
  QVERIFY(std::adjacent_find(keys.begin(), keys.end()) == keys.end());
  QCOMPARE(w->mTrace->model()->rowCount(), TraceCount(w));
  const QString log = w->mLog->toPlainText();
  QVERIFY2(log.contains(QStringLiteral("++ gotServiceFrame id 0x01FFFEFF")), qPrintable(log));
}

void TConnectionTest::RateChangeWhileOpenIsSentAtOnce() {
  TConfigHome home;
  TAdapter adapter;
  {
    TWindow w;
    w->cbCanRate->setCurrentIndex(w->cbCanRate->findText(QStringLiteral("250 Kbit/sec")));
    Open(w, adapter.PortPath());
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    QCOMPARE(adapter.Commands(), (std::vector<uint32_t>{kInitId, kSetRateId}));
    adapter.Frame(Standard(0x123, {1}));
    QTRY_COMPARE_WITH_TIMEOUT(w->TableView->LineCount(), 1, kWaitMs);

    w->cbCanRate->setCurrentIndex(w->cbCanRate->findText(QStringLiteral("500 Kbit/sec")));
    QTRY_COMPARE_WITH_TIMEOUT(w->StatusBar->NoteText(), QStringLiteral("Bit rate set to 500 Kbit/sec"), kWaitMs);
    // Exactly one command, nothing cleared, and the log shows it as the
    // handshake's commands are shown.
    QCOMPARE(adapter.Commands(), (std::vector<uint32_t>{kInitId, kSetRateId, kSetRateId}));
    QCOMPARE(w->TableView->LineCount(), 1);
    QCOMPARE(TraceCount(w), 1);
    QVERIFY(w->mLog->toPlainText().contains(QStringLiteral(">> [AA AA D0 FE FF 01 20 A1 07")));
    QCOMPARE(w->CanSettings().Rate, 500000);
  }
  // The rate in use is the one the settings file keeps.
  QVERIFY2(home.Read().contains("Rate=500000"), home.Read().constData());
}

void TConnectionTest::WheelAndArrowsOverTheRateBoxWhileOpenSendNothing() {
  TConfigHome home;
  TSimulator sim({QStringLiteral("--commands")});
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  TRateComboBox* box = w->cbCanRate;
  const int rate500 = box->findText(QStringLiteral("500 Kbit/sec"));
  const int rate250 = box->findText(QStringLiteral("250 Kbit/sec"));
  auto wheel = [box](int steps) {
    const QPointF at(box->width() / 2.0, box->height() / 2.0);
    QWheelEvent event(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &event);
  };

  // Closed and not connected, the wheel and the arrows step through the rates.
  box->setCurrentIndex(rate500);
  wheel(1);
  QCOMPARE(box->currentIndex(), rate500 + 1);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Up);
  QCOMPARE(box->currentIndex(), rate500);

  Open(w, sim.Port().toStdString());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QTRY_COMPARE_WITH_TIMEOUT(sim.Output(), (QStringList{"init", "set-rate 500000"}), kWaitMs);

  // Connected: neither the wheel nor the keys that step a closed box change it.
  wheel(1);
  wheel(-3);
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home}) QTest::keyClick(box, key);
  QCOMPARE(box->currentIndex(), rate500);
  QCOMPARE(w->CanSettings().Rate, 500000);

  // A pick from the opened list is sent, and is the only command after the
  // handshake's: the wheel and the keys sent none.
  box->showPopup();
  QTRY_VERIFY_WITH_TIMEOUT(box->view()->isVisible(), kWaitMs);
  box->view()->setCurrentIndex(box->model()->index(rate250, 0));
  QTest::keyClick(box->view(), Qt::Key_Return);
  QCOMPARE(box->currentIndex(), rate250);
  QTRY_COMPARE_WITH_TIMEOUT(w->StatusBar->NoteText(), QStringLiteral("Bit rate set to 250 Kbit/sec"), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(sim.Output(), (QStringList{"init", "set-rate 500000", "set-rate 250000"}), kWaitMs);

  // Closed again, the wheel steps as before.
  ClickPort(w);
  wheel(1);
  QCOMPARE(box->currentIndex(), rate250 + 1);
  QCOMPARE(sim.Output().size(), 3);
}

// F9 opens and closes, Ctrl+R records, Ctrl+D detects (and cancels), from
// anywhere in the window; the buttons' tooltips name the keys.
void TConnectionTest::KeysForOpenCloseRecordAndDetect() {
  TConfigHome home;
  TAdapter adapter;
  TWindow w;
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.Window.get()));
  QVERIFY2(w->btPort->toolTip().contains(QStringLiteral("(F9)")), qPrintable(w->btPort->toolTip()));
  QVERIFY2(w->btRecord->toolTip().contains(QStringLiteral("(Ctrl+R)")), qPrintable(w->btRecord->toolTip()));
  QVERIFY2(w->btDetect->toolTip().contains(QStringLiteral("(Ctrl+D)")), qPrintable(w->btDetect->toolTip()));
  int asked = 0;
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) {
    ++asked;
    return QString();
  };
  w->cbComPort->setEditText(QString::fromStdString(adapter.PortPath()));
  w->TableView->setFocus();
  // Closed: Record and Detect have nothing to work on.
  QTest::keyClick(w->TableView, Qt::Key_R, Qt::ControlModifier);
  QTest::keyClick(w->TableView, Qt::Key_D, Qt::ControlModifier);
  QCOMPARE(asked, 0);
  QCOMPARE(w->btDetect->text(), QStringLiteral("Detect"));

  QTest::keyClick(w->TableView, Qt::Key_F9);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QCOMPARE(w->btPort->text(), QStringLiteral("CLOSE"));
  QTest::keyClick(w->TableView, Qt::Key_R, Qt::ControlModifier);
  QCOMPARE(asked, 1);
  QTest::keyClick(w->TableView, Qt::Key_D, Qt::ControlModifier);
  QCOMPARE(w->btDetect->text(), QStringLiteral("Cancel"));
  QVERIFY2(w->btDetect->toolTip().contains(QStringLiteral("(Ctrl+D)")), qPrintable(w->btDetect->toolTip()));
  QTest::keyClick(w->TableView, Qt::Key_D, Qt::ControlModifier);
  QTRY_VERIFY_WITH_TIMEOUT(w->StatusBar->NoteText().startsWith(QStringLiteral("Bit rate detection cancelled")), kWaitMs);
  QCOMPARE(w->btDetect->text(), QStringLiteral("Detect"));
  QTest::keyClick(w->TableView, Qt::Key_F9);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QCOMPARE(w->btPort->text(), QStringLiteral("OPEN"));
}

void TConnectionTest::UnansweredRateChangeKeepsTheRateInUse() {
  TConfigHome home;
  TAdapter adapter;
  {
    TWindow w;
    w->cbCanRate->setCurrentIndex(w->cbCanRate->findText(QStringLiteral("250 Kbit/sec")));
    Open(w, adapter.PortPath());
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    adapter.OnCommand(kSetRateId, {});  // from now on it stays silent
    w->cbCanRate->setCurrentIndex(w->cbCanRate->findText(QStringLiteral("125 Kbit/sec")));
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusBar->NoteText().contains(QStringLiteral("did not acknowledge")), kWaitMs);
    // The box shows the rate really in use again, and the adapter was told
    // that rate once more in case the lost command took effect.
    QCOMPARE(w->cbCanRate->currentText(), QStringLiteral("250 Kbit/sec"));
    QCOMPARE(w->CanSettings().Rate, 250000);
    QTRY_COMPARE_WITH_TIMEOUT(adapter.Commands().size(), size_t{4}, kWaitMs);
    const QString log = w->mLog->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("Wait event frame got failed!")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("The adapter did not acknowledge the bit rate 125 Kbit/sec")), qPrintable(log));
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  }
  QVERIFY2(home.Read().contains("Rate=250000"), home.Read().constData());
}

void TConnectionTest::OpenAsksBeforeClearingAnUnsavedTrace() {
  TConfigHome home;
  TAdapter adapter;
  TWindow w;
  // An empty trace: OPEN asks nothing.
  Open(w, adapter.PortPath());
  QVERIFY(w.Questions.isEmpty());
  adapter.Frame(Standard(0x123, {1}));
  adapter.Frame(Standard(0x124, {2}));
  QTRY_COMPARE_WITH_TIMEOUT(TraceCount(w), 2, kWaitMs);
  ClickPort(w);  // CLOSE

  // Cancel keeps everything and opens nothing.
  w.Answer = 2;
  Open(w, adapter.PortPath());
  QCOMPARE(w.Questions.size(), 1);
  QVERIFY2(w.Questions[0].contains(QStringLiteral("2 frames")), qPrintable(w.Questions[0]));
  QCOMPARE(w.QuestionButtons, (QStringList{"Save trace...", "Discard", "Cancel"}));
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QCOMPARE(TraceCount(w), 2);
  QCOMPARE(w->TableView->LineCount(), 2);
  QCOMPARE(adapter.Commands().size(), size_t{2});

  // Save trace... saves first; a trace saved whole is not asked about again.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("kept.log"));
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return file; };
  w.Answer = 0;
  Open(w, adapter.PortPath());
  QCOMPARE(w.Questions.size(), 2);
  QVERIFY(QFileInfo(file).size() > 0);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QCOMPARE(TraceCount(w), 0);
  ClickPort(w);
  Open(w, adapter.PortPath());
  QCOMPARE(w.Questions.size(), 2);
  adapter.Frame(Standard(0x125, {3}));
  QTRY_COMPARE_WITH_TIMEOUT(TraceCount(w), 1, kWaitMs);
  ClickPort(w);

  // A save that is cancelled opens nothing either; Discard goes on.
  w->SaveFileDialogHook = [](const QString&, const QString&, QString&) { return QString(); };
  Open(w, adapter.PortPath());
  QCOMPARE(w.Questions.size(), 3);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QCOMPARE(TraceCount(w), 1);
  w.Answer = 1;
  Open(w, adapter.PortPath());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QCOMPARE(TraceCount(w), 0);
}

void TConnectionTest::StableNameIsOpenedAndRemembered() {
  // A stable name is a link to the device; the window lists it with what
  // the device is, opens it, and remembers the name the user chose.
  TConfigHome home;
  TAdapter adapter;
  const QString link = home.Path() + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  QVERIFY(QFile::link(QString::fromStdString(adapter.PortPath()), link));
  {
    TWindow w({link.toStdString() + "=" + adapter.PortPath()});
    QCOMPARE(w->cbComPort->count(), 1);
    QCOMPARE(w->cbComPort->itemText(0), link);
    QVERIFY(w->cbComPort->itemData(0, Qt::ToolTipRole).toString().contains(QString::fromStdString(adapter.PortPath())));
    w->cbComPort->setCurrentIndex(0);
    QVERIFY(w->cbComPort->toolTip().startsWith(link));
    ClickPort(w);
    QVERIFY2(w->Connection().IsOpen(), w.Messages.empty() ? "" : qPrintable(w.Messages[0].Text));
  }
  QVERIFY2(home.Read().contains(("Port=" + link).toUtf8()), home.Read().constData());
}

QTEST_MAIN(TConnectionTest)
#include "tst_Connection.moc"
