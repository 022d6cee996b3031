// The window and the line to the adapter, against the simulated adapter on a
// real pseudo-terminal: the state in the status bar, a lost line logged and
// shown, Reconnect bringing the same table and trace back to life, CLOSE
// while waiting, a silent line that is never lost, and the Detect button.

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "GuiSupport.h"
#include "ConnectionSession.h"
#include "connection/KestruneManager.h"
#include "protocol/KestrunePacket.h"
#include "store/KestruneTrace.h"
#include "support/ScriptedAdapter.h"

using namespace GuiTest;
using TestSupport::TScriptedAdapter;

namespace {

constexpr int kWaitMs = 20000;

void Open(TWindow& w, const QString& port) {
  w->cbComPort->setEditText(port);
  ClickPort(w);
}

QString LineField(TWindow& w) { return w->StatusBar->FieldText(TStatusBar::kLine); }
int TraceCount(TWindow& w) { return w->Connection().TraceList().Count(); }
QString Log(TWindow& w) { return w->mLog->toPlainText(); }
// The share of the widget's painted pixels in the lost line's red.
double RedShare(const QWidget* widget) {
  const QImage image = OnScreen(widget);
  if (image.isNull() || image.width() * image.height() == 0) return 0;
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > 150 && c.green() < 60 && c.blue() < 80;
    }
  return static_cast<double>(red) / (image.width() * image.height());
}

// The frame counts of the table's lines, summed.
long long TableCount(TWindow& w) {
  long long sum = 0;
  for (int i = 0; i < w->TableView->LineCount(); ++i) sum += w.Line(i)[3].toLongLong();
  return sum;
}

void SelectRate(TWindow& w, const char* caption) {
  w->cbCanRate->setCurrentIndex(w->cbCanRate->findText(QLatin1String(caption)));
}

}  // namespace

class TLineLostTest : public QObject {
  Q_OBJECT

 private slots:
  void LostLineIsShownLoggedAndReconnectedIntoTheSameCapture();
  void CloseWhileLostStopsWaiting();
  void MuteAdapterIsTriedLessOftenAndFoundOnceItAnswers();
  void SilentLineIsNeverLost();
  void DetectSelectsTheRateFoundAndTheSettingsKeepIt();
  void DetectThatFindsNothingOrIsCancelledKeepsThePriorRate();
};

void TLineLostTest::LostLineIsShownLoggedAndReconnectedIntoTheSameCapture() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString link = dir.path() + QStringLiteral("/ttyReplugged");
  TSimulator sim({QStringLiteral("--hangup-after"), QStringLiteral("3"), QStringLiteral("--replug-after"),
                  QStringLiteral("1.5"), QStringLiteral("--link"), link});
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  QVERIFY(w->Reconnect1->isChecked());
  Open(w, link);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  w->pcData->setCurrentIndex(1);
  QTRY_COMPARE_WITH_TIMEOUT(LineField(w), QStringLiteral("Receiving"), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) >= 50, kWaitMs);
  // A recording started before the loss goes on in the same file.
  const QString recording = dir.path() + QStringLiteral("/across.log");
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return recording; };
  const int pressed = TraceCount(w);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(w->Recording());
  const int recordedFrom = TraceCount(w);

  // Lost: named with its port and time in the status bar, logged, no box;
  // the window stays connected as far as the user is concerned.
  const QRegularExpression lostText(QStringLiteral("^Line lost: %1 at \\d\\d:\\d\\d:\\d\\d$")
                                        .arg(QRegularExpression::escape(link)));
  QTRY_VERIFY_WITH_TIMEOUT(lostText.match(LineField(w)).hasMatch(), kWaitMs);
  const int atLoss = TraceCount(w);
  const long long tableAtLoss = TableCount(w);
  QLabel* field = w->StatusBar->Field(TStatusBar::kLine);
  QVERIFY(field->isVisible());
  // Painted in red, to be seen at a glance.
  QTRY_VERIFY_WITH_TIMEOUT(RedShare(field) > 0.5, kWaitMs);
  QVERIFY2(Log(w).contains(LineField(w)), qPrintable(Log(w)));
  QVERIFY(w.Messages.empty());
  QCOMPARE(w->btPort->text(), QStringLiteral("CLOSE"));
  QVERIFY(!w->cbComPort->isEnabled());
  QVERIFY(!w->btDetect->isEnabled());

  // Back by itself: the whole handshake again, and the same table and trace
  // go on (nothing cleared, counts keep growing).
  QTRY_COMPARE_WITH_TIMEOUT(w->Session->Reconnections(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(LineField(w), QStringLiteral("Receiving"), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(RedShare(field) < 0.05, kWaitMs);
  QVERIFY2(Log(w).contains(QStringLiteral("Reconnected: ") + link), qPrintable(Log(w)));
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QVERIFY(w->btDetect->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) >= atLoss + 50, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(TableCount(w) >= tableAtLoss + 50, kWaitMs);
  // The Trace page shows them after the lines from before the loss.
  QTRY_VERIFY_WITH_TIMEOUT(w->mTrace->model()->rowCount() >= atLoss + 50, kWaitMs);
  QVERIFY(w.Messages.empty());
  // Two handshakes in one log, one loss between them.
  QCOMPARE(Log(w).count(QStringLiteral("++ gotServiceFrame id 0x01FFFEFF")), 2);
  QCOMPARE(Log(w).count(QStringLiteral("Line lost: ")), 1);
  // Every frame from the press on, before and after the loss, in one file.
  QVERIFY(w->Recording());
  const int beforeStop = TraceCount(w);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(!w->Recording());
  const int afterStop = TraceCount(w);
  QFile file(recording);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const int recorded = static_cast<int>(file.readAll().count('\n'));
  QVERIFY2(recorded >= beforeStop - recordedFrom && recorded <= afterStop - pressed,
           qPrintable(QStringLiteral("%1 lines, trace %2..%3 from %4").arg(recorded).arg(beforeStop).arg(afterStop).arg(pressed)));
  QVERIFY(recorded > atLoss - recordedFrom + 50);
}

void TLineLostTest::CloseWhileLostStopsWaiting() {
  TConfigHome home;
  QTemporaryDir dir;
  for (const bool reconnect : {true, false}) {
    const QString link = dir.path() + (reconnect ? QStringLiteral("/ttyWaiting") : QStringLiteral("/ttyStaying"));
    // Unplugged for good.
    TSimulator sim({QStringLiteral("--hangup-after"), QStringLiteral("1.5"), QStringLiteral("--link"), link});
    KESTRUNE_REQUIRE_SIMULATOR(sim);
    auto monitor = std::make_unique<TFakePortMonitor>(true);
    TFakePortMonitor* events = monitor.get();
    TWindow w({}, std::move(monitor));
    w->Reconnect1->setChecked(reconnect);
    Open(w, link);
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(LineField(w).startsWith(QStringLiteral("Line lost: ") + link), kWaitMs);
    QCOMPARE(w->Session->Waiting(), reconnect);
    // Tries come about once a second and fail quietly: the log holds the
    // loss once and no errors.
    QTest::qWait(2500);
    QCOMPARE(Log(w).count(QStringLiteral("Line lost: ")), 1);
    if (reconnect) {
      QVERIFY2(w->Session->Tries() >= 2, qPrintable(QString::number(w->Session->Tries())));
      // A device event brings a try at once: right after a timed try, so that
      // the next timed one is most of a second away.
      const int timed = w->Session->Tries();
      QTRY_VERIFY_WITH_TIMEOUT(w->Session->Tries() > timed, kWaitMs);
      const int before = w->Session->Tries();
      events->Fire();
      QTRY_COMPARE_WITH_TIMEOUT(w->Session->Tries(), before + 1, 500);
    } else {
      QCOMPARE(w->Session->Tries(), 0);
    }
    QVERIFY(w.Messages.empty());
    QCOMPARE(w->btPort->text(), QStringLiteral("CLOSE"));

    ClickPort(w);
    QCOMPARE(w->btPort->text(), QStringLiteral("OPEN"));
    QVERIFY(w->cbComPort->isEnabled());
    QVERIFY(w->cbCanRate->isEnabled());
    QVERIFY(!w->btDetect->isEnabled());
    QVERIFY(!w->Session->Waiting());
    QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
    QCOMPARE(LineField(w), QString());
    QVERIFY(w.Messages.empty());
  }
  // The last choice is remembered, in a section of its own.
  QVERIFY2(home.Read().contains("[Connection]\r\nReconnect=0\r\n"), home.Read().constData());
  {
    TWindow w;
    QVERIFY(!w->Reconnect1->isChecked());
    QVERIFY(!w->Session->Reconnect());
  }
}

// Back behind the same name but not answering yet: the timed tries thin
// out, and the window never stands still for their handshakes (they run on
// the session's worker); once the adapter answers, a device event brings it
// back at once.
void TLineLostTest::MuteAdapterIsTriedLessOftenAndFoundOnceItAnswers() {
  constexpr uint32_t kInitId = TKestrunePacketInit::kId;
  constexpr uint32_t kSetRateId = TKestrunePacketSetRate::kId;
  TConfigHome home;
  QTemporaryDir dir;
  const QString link = dir.path() + QStringLiteral("/ttyMute");
  TScriptedAdapter first;
  first.Ack(kInitId, 5);
  first.Ack(kSetRateId, 5);
  QVERIFY(QFile::link(QString::fromStdString(first.PortPath()), link));
  auto monitor = std::make_unique<TFakePortMonitor>(true);
  TFakePortMonitor* events = monitor.get();
  TWindow w({}, std::move(monitor));
  Open(w, link);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);

  TScriptedAdapter mute;
  first.HangUp();
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Lost(), kWaitMs);
  QVERIFY(QFile::remove(link));
  QVERIFY(QFile::link(QString::fromStdString(mute.PortPath()), link));
  // Tries at 1, 2, 4 and 8 s intervals after the first unanswered one, each
  // also waiting for its handshake: the third gap between tries is well over
  // twice the first, where tries at a steady pace would keep them alike. The
  // bound only ends a run whose tries stopped.
  std::vector<qint64> at;
  QElapsedTimer clock;
  clock.start();
  // Meanwhile the event loop turns every few milliseconds: a window that
  // waited for a handshake would stand still for its half second (the init
  // command's time-out), each try.
  qint64 lastTurn = 0;
  qint64 longestTurn = 0;
  while (at.size() < 4 && clock.elapsed() < 60000) {
    QTest::qWait(20);
    const qint64 now = clock.elapsed();
    longestTurn = std::max(longestTurn, now - lastTurn);
    lastTurn = now;
    while (at.size() < mute.Commands().size()) at.push_back(clock.elapsed());
  }
  QVERIFY2(at.size() >= 4, qPrintable(QString::number(at.size())));
  const qint64 gap1 = at[1] - at[0], gap3 = at[3] - at[2];
  const QString gaps = QStringLiteral("gaps %1, %2, %3 ms").arg(gap1).arg(at[2] - at[1]).arg(gap3);
  QVERIFY2(gap1 >= 900, qPrintable(gaps));
  QVERIFY2(gap3 > 2 * gap1, qPrintable(gaps));
  for (uint32_t id : mute.Commands()) QCOMPARE(id, kInitId);
  QVERIFY(w.Messages.empty());
  QVERIFY2(longestTurn < 400, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(longestTurn)));

  mute.Ack(kInitId, 5);
  mute.Ack(kSetRateId, 5);
  events->Fire();
  QTRY_COMPARE_WITH_TIMEOUT(w->Session->Reconnections(), 1, 3000);
  QCOMPARE(LineField(w), QStringLiteral("Receiving"));
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
}

void TLineLostTest::SilentLineIsNeverLost() {
  TConfigHome home;
  TSimulator sim({QStringLiteral("--idle")});
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  Open(w, sim.Port());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QStringList seen;
  const QRegularExpression silent(QStringLiteral("^No traffic for (\\d+) s$"));
  int longest = 0;
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < 6000;) {
    if (!t.isValid()) t.start();
    QTest::qWait(100);
    const QString text = LineField(w);
    if (seen.isEmpty() || seen.back() != text) seen << text;
    const QRegularExpressionMatch m = silent.match(text);
    if (m.hasMatch()) longest = std::max(longest, m.captured(1).toInt());
  }
  QVERIFY2(longest >= 3, qPrintable(seen.join(QLatin1Char('|'))));
  for (const QString& text : seen)
    QVERIFY2(text == QStringLiteral("Receiving") || silent.match(text).hasMatch(), qPrintable(text));
  QVERIFY(!Log(w).contains(QStringLiteral("Line lost")));
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
}

void TLineLostTest::DetectSelectsTheRateFoundAndTheSettingsKeepIt() {
  TConfigHome home;
  {
    TSimulator sim({QStringLiteral("--bus-rate"), QStringLiteral("125000")});
    KESTRUNE_REQUIRE_SIMULATOR(sim);
    TWindow w;
    SelectRate(w, "500 Kbit/sec");
    QVERIFY(!w->btDetect->isEnabled());
    Open(w, sim.Port());
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    QVERIFY(w->btDetect->isEnabled());
    QTest::qWait(500);
    QCOMPARE(w->TableView->LineCount(), 0);  // nothing heard at the wrong rate

    QTest::mouseClick(w->btDetect, Qt::LeftButton);
    QCOMPARE(w->btDetect->text(), QStringLiteral("Cancel"));
    QVERIFY(!w->cbCanRate->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusBar->NoteText().startsWith(QStringLiteral("Detecting bit rate: 250000 (2 of 15)")),
                             kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->StatusBar->NoteText(), QStringLiteral("Detected bit rate: 125000"), kWaitMs);
    QCOMPARE(w->btDetect->text(), QStringLiteral("Detect"));
    QVERIFY(w->cbCanRate->isEnabled());
    QCOMPARE(w->cbCanRate->currentText(), QStringLiteral("125 Kbit/sec"));
    QCOMPARE(w->CanSettings().Rate, 125000);
    QVERIFY2(Log(w).contains(QStringLiteral("Detected bit rate: 125000")), qPrintable(Log(w)));
    // Receiving goes on at it, and selecting it in the box sent nothing more.
    const int heard = TraceCount(w);
    QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) >= heard + 50, kWaitMs);
    QVERIFY(!w->StatusBar->NoteText().startsWith(QStringLiteral("Setting the bit rate")));
    QCOMPARE(Log(w).count(QStringLiteral(">> [AA AA D0 FE FF 01 48 E8 01 00")), 1);  // 125000 set once
  }
  QVERIFY2(home.Read().contains("Rate=125000"), home.Read().constData());
}

void TLineLostTest::DetectThatFindsNothingOrIsCancelledKeepsThePriorRate() {
  TConfigHome home;
  {
    TSimulator sim({QStringLiteral("--idle")});
    KESTRUNE_REQUIRE_SIMULATOR(sim);
    TWindow w;
    SelectRate(w, "250 Kbit/sec");
    Open(w, sim.Port());
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);

    // Cancelled on its way.
    QTest::mouseClick(w->btDetect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->StatusBar->NoteText().startsWith(QStringLiteral("Detecting bit rate: 250000")), kWaitMs);
    QTest::mouseClick(w->btDetect, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->StatusBar->NoteText(), QStringLiteral("Bit rate detection cancelled"), kWaitMs);
    QCOMPARE(w->btDetect->text(), QStringLiteral("Detect"));
    QCOMPARE(w->cbCanRate->currentText(), QStringLiteral("250 Kbit/sec"));
    QCOMPARE(w->CanSettings().Rate, 250000);

    // Run through: nothing at any rate.
    QTest::mouseClick(w->btDetect, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->StatusBar->NoteText(), QStringLiteral("No traffic at any bit rate"), 30000);
    QCOMPARE(w->cbCanRate->currentText(), QStringLiteral("250 Kbit/sec"));
    QCOMPARE(w->CanSettings().Rate, 250000);
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    // The adapter was set back to it: the last set-rate command is 250000's.
    const QString log = Log(w);
    const qsizetype last = log.lastIndexOf(QStringLiteral(">> [AA AA D0 FE FF 01 "));
    QVERIFY(last >= 0);
    QCOMPARE(log.mid(last, 36), QStringLiteral(">> [AA AA D0 FE FF 01 90 D0 03 00 00"));
  }
  QVERIFY2(home.Read().contains("Rate=250000"), home.Read().constData());
}

QTEST_MAIN(TLineLostTest)
#include "tst_LineLost.moc"
