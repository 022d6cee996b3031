// The Protocols page live: the simulator's diagnostic, J1939 and CANopen
// scenarios on a pseudo-terminal, decoded as the frames arrive, painted.

#include <QCheckBox>
#include <QTabWidget>
#include <QTest>

#include "ProtocolsDialog.h"
#include "ProtocolsSupport.h"
#include "layers/LayerMessage.h"

using namespace GuiTest;

namespace {

// Upper bound for each wait on a decoded line: the scenarios play out over time, so rows are
// polled for rather than checked once.
constexpr int kWaitMs = 20000;

// Selects the rate entry at index 11 and the simulator's port, then clicks the port button to
// connect.
void Open(TWindow& w, const TSimulator& sim) {
  w->cbCanRate->setCurrentIndex(11);
  w->cbComPort->setEditText(sim.Port());
  ClickPort(w);
}

// The hook answers the Protocols dialog with the given check boxes instead of showing it; the
// tests call this before Open, so the choice is in place before the first frame arrives.
void TurnOn(TWindow& w, bool j1939, bool canopen) {
  // Captures the two flags by value, because the hook outlives this call.
  w->ProtocolsDialogHook = [=](TProtocolsDialog& dialog) {
    dialog.cbJ1939->setChecked(j1939);
    dialog.cbCanOpen->setChecked(canopen);
    dialog.accept();
    return dialog.result();
  };
  w->Protocols1->trigger();
}

}  // namespace

class TProtocolsLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void UdsScenarioFillsThePage();
  void J1939Scenario();
  void CanOpenScenario();
};

// UDS lines come as the simulator plays them; the page follows the end;
// the service of a known line is painted where the line is.
void TProtocolsLiveTest::UdsScenarioFillsThePage() {
  TConfigHome home;
  TSimulator sim({QStringLiteral("--scenario"), QStringLiteral("uds")});
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  Open(w, sim);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  w->pcData->setCurrentWidget(w->ProtocolsPage);
  int row = -1;
  // The assignment inside the poll keeps the row found for the checks below; it stays -1 until the
  // line appears.
  QTRY_VERIFY_WITH_TIMEOUT((row = FindProtocolsRow(*w, TProtocolsModel::kColSummary,
                                                   QStringLiteral("F190 = \"WKS0UD5E7P7654321\""))) >= 0,
                           kWaitMs);
  QCOMPARE(ProtocolsCell(*w, row, TProtocolsModel::kColService), QStringLiteral("ReadDataByIdentifier response"));
  QCOMPARE(ProtocolsCell(*w, row, TProtocolsModel::kColLayer), QStringLiteral("UDS"));
  QCOMPARE(ProtocolsCell(*w, row, TProtocolsModel::kColRoute), QStringLiteral("7E8 \u2192 7E0"));
  QTRY_VERIFY_WITH_TIMEOUT(FindProtocolsRow(*w, TProtocolsModel::kColSummary, QStringLiteral("requestOutOfRange")) >= 0, kWaitMs);
  // Following the end: the newest line is in view.
  TTraceView* view = w->ProtocolsPage->lvProtocols;
  // The view follows the end when the last row's rectangle overlaps the viewport.
  QTRY_VERIFY_WITH_TIMEOUT(
      view->viewport()->rect().intersects(view->visualRect(view->model()->index(view->model()->rowCount() - 1, 0))), kWaitMs);
  // Lines that come while another page shows are followed too.
  w->pcData->setCurrentIndex(0);
  // Counted while page 0 shows; waiting for more than five new rows makes sure the follow had work
  // to do off screen.
  const int rows = view->model()->rowCount();
  QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > rows + 5, kWaitMs);
  w->pcData->setCurrentWidget(w->ProtocolsPage);
  QTRY_VERIFY_WITH_TIMEOUT(
      view->viewport()->rect().intersects(view->visualRect(view->model()->index(view->model()->rowCount() - 1, 0))), kWaitMs);
  // A line made current stops the following.
  view->setCurrentIndex(view->model()->index(0, 0));
  const int now = view->model()->rowCount();
  QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > now + 5, kWaitMs);
  QVERIFY(view->viewport()->rect().intersects(view->visualRect(view->model()->index(0, 0))));
  // Clicking the port again closes it, so the painting checks below look at a view that no longer
  // changes.
  ClickPort(w);
  QVERIFY(CellPainted(*w, row, TProtocolsModel::kColService));
  QVERIFY(CellPainted(*w, row, TProtocolsModel::kColSummary));
}

void TProtocolsLiveTest::J1939Scenario() {
  TConfigHome home;
  TSimulator sim({QStringLiteral("--scenario"), QStringLiteral("j1939")});
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  // Only the J1939 layer is turned on for this scenario.
  TurnOn(w, true, false);
  Open(w, sim);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  int row = -1;
  QTRY_VERIFY_WITH_TIMEOUT((row = FindProtocolsRow(*w, TProtocolsModel::kColService, QStringLiteral("EEC1"))) >= 0, kWaitMs);
  QCOMPARE(ProtocolsCell(*w, row, TProtocolsModel::kColLayer), QStringLiteral("J1939"));
  QCOMPARE(ProtocolsCell(*w, row, TProtocolsModel::kColRoute), QStringLiteral("00 Engine #1 \u2192 FF Global"));
  // The DM1 by BAM: one line, its three DTCs.
  int dm1 = -1;
  // The DM1 sent by BAM shows up as one line whose summary holds "BAM".
  QTRY_VERIFY_WITH_TIMEOUT((dm1 = FindProtocolsRow(*w, TProtocolsModel::kColSummary, QStringLiteral("BAM"))) >= 0, kWaitMs);
  QVERIFY(ProtocolsCell(*w, dm1, TProtocolsModel::kColService).startsWith(QStringLiteral("DM1")));
  ClickPort(w);
  QVERIFY(CellPainted(*w, row, TProtocolsModel::kColRoute));
}

void TProtocolsLiveTest::CanOpenScenario() {
  TConfigHome home;
  TSimulator sim({QStringLiteral("--scenario"), QStringLiteral("canopen")});
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  // Only the CANopen layer is turned on for this scenario.
  TurnOn(w, false, true);
  Open(w, sim);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  int row = -1;
  QTRY_VERIFY_WITH_TIMEOUT((row = FindProtocolsRow(*w, TProtocolsModel::kColService, QStringLiteral("Heartbeat"))) >= 0, kWaitMs);
  QCOMPARE(ProtocolsCell(*w, row, TProtocolsModel::kColLayer), QStringLiteral("CANopen"));
  // The route names the node rather than a bare identifier.
  QVERIFY(ProtocolsCell(*w, row, TProtocolsModel::kColRoute).contains(QStringLiteral("node ")));
  // The SDO line is awaited before closing, so both kinds of CANopen service have been decoded.
  QTRY_VERIFY_WITH_TIMEOUT(FindProtocolsRow(*w, TProtocolsModel::kColService, QStringLiteral("SDO")) >= 0, kWaitMs);
  ClickPort(w);
  QVERIFY(CellPainted(*w, row, TProtocolsModel::kColService));
}

// Generates main, which runs the three private slots as Qt Test cases.
QTEST_MAIN(TProtocolsLiveTest)
#include "tst_ProtocolsLive.moc"
