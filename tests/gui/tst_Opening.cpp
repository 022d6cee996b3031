// The window while OPEN waits for an adapter that does not answer: the
// handshake runs on the session's worker, so the Trace page scrolls and a tab
// switch repaints meanwhile (seen in the painted pixels), and CLOSE pressed
// during the wait ends the attempt as a CLOSE ends a connection.

#include <QAbstractSlider>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <vector>

#include "GuiSupport.h"
#include "ConnectionSession.h"
#include "connection/KestruneManager.h"
#include "protocol/KestrunePacket.h"
#include "store/KestruneTrace.h"
#include "support/ScriptedAdapter.h"

using namespace GuiTest;
using TestSupport::DataFrameBytes;
using TestSupport::MakeFrame;
using TestSupport::TScriptedAdapter;

namespace {

constexpr int kWaitMs = 15000;
constexpr uint32_t kInitId = TKestrunePacketInit::kId;
constexpr uint32_t kSetRateId = TKestrunePacketSetRate::kId;
constexpr int kTracePage = 1;
// Frames enough for several pages of the trace.
constexpr int kFrames = 300;

bool Opening(TWindow& w) { return w->Session->State() == TSessionState::Opening; }

// Waits until what the screen shows of `widget` differs from `before`. True
// when it did while the session was still Opening: the screen was read in
// the same turn of the event loop as the state, which only that loop changes.
bool RepaintedWhileOpening(TWindow& w, const QWidget* widget, const QImage& before) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kWaitMs) {
    const bool opening = Opening(w);
    if (OnScreen(widget) != before) return opening;
    if (!opening) return false;
    QTest::qWait(5);
  }
  return false;
}

// An adapter that takes the init command for a cue to stream traffic, and
// never acknowledges it.
std::vector<uint8_t> Traffic() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> frame =
        DataFrameBytes(MakeFrame(0x100 + (i % 32), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}, true));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

}  // namespace

class TOpeningTest : public QObject {
  Q_OBJECT

 private slots:
  void TracePageScrollsAndTabsRepaintWhileOpenWaits();
  void CloseWhileOpeningEndsCleanly();
};

void TOpeningTest::TracePageScrollsAndTabsRepaintWhileOpenWaits() {
  TConfigHome home;
  TScriptedAdapter adapter;
  adapter.OnCommand(kInitId, Traffic(), 0);
  TWindow w;
  w->resize(900, 480);
  w->cbComPort->setEditText(QString::fromStdString(adapter.PortPath()));
  // The view stays where the user scrolls it.
  w->pcData->setCurrentIndex(kTracePage);
  QTest::mouseClick(w->cbTraceAutoscroll, Qt::LeftButton);
  QVERIFY(!w->Autoscroll());
  TTraceView* view = w->mTrace;
  QScrollBar* bar = view->verticalScrollBar();

  // The handshake waits half a second for its answer: a slow machine may
  // miss a step of it, so the window gets a few tries. A window that waited
  // with the handshake would miss every one.
  bool scrolled = false;
  bool switched = false;
  for (int attempt = 0; attempt < 5 && !(scrolled && switched); ++attempt) {
    w->pcData->setCurrentIndex(kTracePage);
    QTRY_VERIFY_WITH_TIMEOUT(w->btPort->isEnabled(), kWaitMs);
    QCOMPARE(w->btPort->text(), QStringLiteral("OPEN"));
    const QImage empty = (QTest::qWait(50), OnScreen(view->viewport()));
    QTest::mouseClick(w->btPort, Qt::LeftButton);
    QVERIFY(Opening(w));
    QCOMPARE(w->btPort->text(), QStringLiteral("CLOSE"));

    // The traffic shows on the page while the session is still opening.
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() >= kFrames || !Opening(w), kWaitMs);
    if (RepaintedWhileOpening(w, view->viewport(), empty) && bar->maximum() > 0) {
      // A page down, as a click on the scroll bar's track does.
      const QImage top = OnScreen(view->viewport());
      const int first = view->FirstVisibleRow();
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
      scrolled = RepaintedWhileOpening(w, view->viewport(), top) && view->FirstVisibleRow() > first;
      if (scrolled) {
        const QImage page = OnScreen(w->pcData);
        QTabBar* tabs = w->pcData->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        switched = w->pcData->currentIndex() == 0 && RepaintedWhileOpening(w, w->pcData, page);
      }
    }
    // The attempt ends as an unanswered OPEN always did.
    QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), kWaitMs);
    QCOMPARE(w.ErrorTexts().constLast(), QStringLiteral("Adapter initialization failed"));
  }
  QVERIFY2(scrolled, "the Trace page never scrolled on screen while OPEN waited");
  QVERIFY2(switched, "the tab switch never repainted while OPEN waited");
}

void TOpeningTest::CloseWhileOpeningEndsCleanly() {
  TConfigHome home;
  TScriptedAdapter mute;
  TWindow w;
  w->cbComPort->setEditText(QString::fromStdString(mute.PortPath()));
  QTest::mouseClick(w->btPort, Qt::LeftButton);
  QVERIFY(Opening(w));
  // CLOSE while the handshake waits for the answer to its init command.
  QTRY_VERIFY_WITH_TIMEOUT(!mute.Commands().empty(), kWaitMs);
  QVERIFY(Opening(w));
  QCOMPARE(w->btPort->text(), QStringLiteral("CLOSE"));
  QVERIFY(w->btPort->isEnabled());
  QTest::mouseClick(w->btPort, Qt::LeftButton);

  QTRY_COMPARE_WITH_TIMEOUT(w->Session->State(), TSessionState::Closed, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(w->btPort->text(), QStringLiteral("OPEN"), kWaitMs);
  QVERIFY(w->btPort->isEnabled());
  QVERIFY(w->cbComPort->isEnabled());
  QVERIFY(w->cbCanRate->isEnabled());
  QVERIFY(!w->btDetect->isEnabled());
  QVERIFY(!w->btRecord->isEnabled());
  QVERIFY(!w->tmUpdate->isActive());
  // As after any CLOSE: no line state, no traffic, the link's counters.
  QCOMPARE(w->StatusBar->FieldText(TStatusBar::kLine), QString());
  QCOMPARE(w->StatusBar->FieldText(TStatusBar::kTraffic), QString());
  QVERIFY2(w->StatusBar->FieldText(TStatusBar::kLink).startsWith(QStringLiteral("Link: ")),
           qPrintable(w->StatusBar->FieldText(TStatusBar::kLink)));
  const QString log = w->mLog->toPlainText();
  QVERIFY2(log.contains(QStringLiteral("** Start")) && log.contains(QStringLiteral("** Stop")), qPrintable(log));
  QVERIFY2(!log.contains(QStringLiteral("Line lost")), qPrintable(log));
  // The user gave up on the handshake: its failure is no error to show.
  QCOMPARE(w.ErrorTexts(), QStringList{});

  // The port is free: the next OPEN, now answered, connects.
  mute.Ack(kInitId, 5);
  mute.Ack(kSetRateId, 5);
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), kWaitMs);
  QCOMPARE(w->btPort->text(), QStringLiteral("CLOSE"));
  ClickPort(w);
  QTRY_COMPARE_WITH_TIMEOUT(w->Session->State(), TSessionState::Closed, kWaitMs);
}

QTEST_MAIN(TOpeningTest)
#include "tst_Opening.moc"
