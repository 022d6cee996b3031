// The Protocols page and View > Protocols... on opened captures: the lines
// of a diagnostics capture, Enter on a line selecting its frames on the
// Trace page, the choices surviving a restart, every layer off, the filter,
// Find, and side panels.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include "FilterBar.h"
#include "PlotPage.h"
#include "connection/KestruneManager.h"
#include "FindBar.h"
#include "AddressClaimPanel.h"
#include "NodeTablePanel.h"
#include "ProtocolsDialog.h"
#include "ProtocolsSupport.h"
#include "TraceModel.h"
#include "config/IniData.h"
#include "layers/LayerMessage.h"
#include "store/KestruneTrace.h"

using namespace GuiTest;

namespace {

constexpr int kWaitMs = 15000;

QString Example(const char* name) { return QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/") + QLatin1String(name); }

bool OpenCapture(TWindow& w, const QString& path) {
  w->OpenCaptureFile(path);
  return QTest::qWaitFor([&] { return !w->LoadingCapture() && w->ProtocolsPage->CaughtUp(); }, kWaitMs);
}

// View > Protocols... with `choose` changing the dialog before OK.
void ChooseProtocols(TWindow& w, const std::function<void(TProtocolsDialog&)>& choose) {
  w->ProtocolsDialogHook = [&](TProtocolsDialog& dialog) {
    choose(dialog);
    dialog.accept();
    return dialog.result();
  };
  w->Protocols1->trigger();
  w->ProtocolsDialogHook = nullptr;
}

int Rows(TWindow& w) { return w->ProtocolsPage->Model().rowCount(); }

void WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text);
}

}  // namespace

class TProtocolsTest : public QObject {
  Q_OBJECT

 private slots:
  void OpenedCaptureIsDecoded();
  void EnterShowsTheFramesOnTheTracePage();
  void ChoicesSurviveARestart();
  void EveryLayerOffFeedsNothing();
  void J1939AndCanOpenFromACapture();
  void FilterPauseAndFind();
  void PanelsGetEveryMessage();
};

// The example capture's OBD-II and UDS conversations, one line each, the
// service and values in their columns, painted.
void TProtocolsTest::OpenedCaptureIsDecoded() {
  TConfigHome home;
  TWindow w;
  QVERIFY(w->pcData->isTabVisible(w->pcData->indexOf(w->ProtocolsPage)));
  QCOMPARE(w->pcData->indexOf(w->ProtocolsPage), w->pcData->indexOf(w->PlotPage) + 1);
  QVERIFY(OpenCapture(w, Example("diagnostics.log")));
  QVERIFY(Rows(w) > 20);

  const int speed = FindProtocolsRow(*w, TProtocolsModel::kColSummary, QStringLiteral("Engine speed = 1726 rpm"));
  QVERIFY(speed >= 0);
  QCOMPARE(ProtocolsCell(*w, speed, TProtocolsModel::kColLayer), QStringLiteral("OBD-II"));
  QCOMPARE(ProtocolsCell(*w, speed, TProtocolsModel::kColService), QStringLiteral("Show current data response"));
  QCOMPARE(ProtocolsCell(*w, speed, TProtocolsModel::kColRoute), QStringLiteral("7E8 \u2192 7E0"));
  QCOMPARE(ProtocolsCell(*w, speed, TProtocolsModel::kColLength), QStringLiteral("4"));
  // The time as the Trace page shows it (ticks in milliseconds by default).
  const TKestruneTraceItem* frame = w->Connection().TraceList().ItemAt(1);
  QVERIFY(frame != nullptr);
  QCOMPARE(ProtocolsCell(*w, speed, TProtocolsModel::kColTime), QString::number(frame->TimeStamp()));

  const int vin = FindProtocolsRow(*w, TProtocolsModel::kColSummary, QStringLiteral("VIN = \""));
  QVERIFY(vin >= 0);
  QVERIFY(w->ProtocolsPage->Model().MessageOfRow(vin)->FrameCount >= 3);
  const int negative = FindProtocolsRow(*w, TProtocolsModel::kColService, QStringLiteral("negative response"));
  QVERIFY(negative >= 0);

  // As painted: the service cell of a line, and nothing below the last line.
  QVERIFY(CellPainted(*w, speed, TProtocolsModel::kColService));
  QVERIFY(CellPainted(*w, vin, TProtocolsModel::kColSummary));
  TTraceView* view = w->ProtocolsPage->lvProtocols;
  view->scrollToBottom();
  QTest::qWait(50);
  const QRect last = view->visualRect(view->model()->index(Rows(w) - 1, 0));
  const QRect below(last.left(), last.bottom() + 2, last.width(), view->viewport()->height() - last.bottom() - 3);
  if (below.height() > 4) QVERIFY(!Painted(OnScreen(view->viewport()), below));

  // Clearing the trace clears the page.
  w->pcData->setCurrentIndex(1);
  QTest::mouseClick(w->btClearTrace, Qt::LeftButton);
  QCOMPARE(Rows(w), 0);
  QCOMPARE(w->ProtocolsPage->Messages().Count(), 0);
}

// Enter (and a double-click) on a multi-frame line: the Trace page shows,
// with exactly that message's frames selected, painted as selected.
void TProtocolsTest::EnterShowsTheFramesOnTheTracePage() {
  TConfigHome home;
  TWindow w;
  QVERIFY(OpenCapture(w, Example("diagnostics.log")));
  const int vin = FindProtocolsRow(*w, TProtocolsModel::kColSummary, QStringLiteral("VIN = \""));
  QVERIFY(vin >= 0);
  const TLayerMessage* message = w->ProtocolsPage->Model().MessageOfRow(vin);
  const std::vector<int64_t> frames(message->Frames().begin(), message->Frames().end());
  QVERIFY(frames.size() >= 3);

  w->pcData->setCurrentWidget(w->ProtocolsPage);
  TTraceView* view = w->ProtocolsPage->lvProtocols;
  view->setFocus();
  view->setCurrentIndex(view->model()->index(vin, 0));
  QTest::keyClick(view, Qt::Key_Return);
  QCOMPARE(w->pcData->currentIndex(), 1);

  TTraceView* trace = w->mTrace;
  const auto* model = static_cast<const TTraceModel*>(trace->model());
  QModelIndexList selected = trace->selectionModel()->selectedRows();
  std::vector<int64_t> entries;
  for (const QModelIndex& index : selected) entries.push_back(model->EntryOfRow(index.row()));
  std::sort(entries.begin(), entries.end());
  QVERIFY(entries == frames);
  QCOMPARE(static_cast<qint64>(model->EntryOfRow(trace->currentIndex().row())), static_cast<qint64>(frames.front()));

  // Painted: the selected lines in the highlight colour, the one before not.
  const QColor highlight = trace->palette().color(QPalette::Active, QPalette::Highlight);
  auto highlighted = [&](int row) {
    const QImage image = OnScreen(trace->viewport());
    const QRect rect = trace->visualRect(model->index(row)).intersected(image.rect());
    int count = 0;
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (image.pixelColor(x, rect.center().y()) == highlight) ++count;
    return count > rect.width() / 4;
  };
  const int first = model->RowOfEntry(static_cast<int32_t>(frames.front()));
  const int lastRow = model->RowOfEntry(static_cast<int32_t>(frames.back()));
  QTRY_VERIFY_WITH_TIMEOUT(highlighted(first), kWaitMs);
  QVERIFY(highlighted(lastRow));
  if (first > 0 && frames.front() - 1 != frames[1]) QVERIFY(!highlighted(first - 1));

  // A double-click does the same for another line.
  const int speed = FindProtocolsRow(*w, TProtocolsModel::kColSummary, QStringLiteral("Engine speed"));
  w->pcData->setCurrentWidget(w->ProtocolsPage);
  const QModelIndex speedIndex = view->model()->index(speed, 0);
  view->scrollTo(speedIndex);
  const QRect rect = view->visualRect(speedIndex);
  // A double-click reaches a widget as a press, a release and the double-click.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  QCOMPARE(w->pcData->currentIndex(), 1);
  const qint64 speedFrame = w->ProtocolsPage->Model().MessageOfRow(speed)->Frames()[0];
  QCOMPARE(static_cast<qint64>(model->EntryOfRow(trace->currentIndex().row())), speedFrame);
}

// The dialog's layers and pairs are in force at once, tell who follows the
// layers, are kept in [Protocols] and come back with the next window.
void TProtocolsTest::ChoicesSurviveARestart() {
  TConfigHome home;
  QString iniFile;
  {
    TWindow w;
    // Defaults: the diagnostic layers, not J1939 and CANopen.
    QVERIFY(w->ProtocolsPage->Layers().Uds && w->ProtocolsPage->Layers().Obd2 && w->ProtocolsPage->Layers().IsoTp);
    QVERIFY(!w->ProtocolsPage->Layers().J1939 && !w->ProtocolsPage->Layers().CanOpen);
    QSignalSpy changed(w->ProtocolsPage, &TProtocolsPage::LayersChanged);
    // A pair that does not read keeps the dialog open, naming it.
    w->ProtocolsDialogHook = [](TProtocolsDialog& dialog) {
      dialog.AddPair(QStringLiteral("6F1"), QStringLiteral("XYZ"));
      dialog.accept();
      [&] { QVERIFY(dialog.lbError->text().contains(QStringLiteral("Pair 1"))); }();
      return dialog.result();
    };
    w->Protocols1->trigger();
    QCOMPARE(changed.count(), 0);
    ChooseProtocols(w, [](TProtocolsDialog& dialog) {
      dialog.cbUds->setChecked(false);
      dialog.cbJ1939->setChecked(true);
      dialog.cbCanOpen->setChecked(true);
      dialog.AddPair(QStringLiteral("6F1"), QStringLiteral("612"), 1, QStringLiteral("12"));
      dialog.AddPair(QStringLiteral("18DA00F1"), QStringLiteral("18DAF100"));
    });
    QCOMPARE(changed.count(), 1);
    const TLayerSet& layers = w->ProtocolsPage->Layers();
    QVERIFY(layers.J1939 && layers.CanOpen && !layers.Uds && layers.Obd2);
    QCOMPARE(w->ProtocolsPage->Settings().Pairs.size(), std::size_t{2});
    iniFile = QString::fromStdString(w->Settings().FileName);
  }
  QFile file(iniFile);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  QVERIFY2(text.contains(QStringLiteral("[Protocols]")), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("Layers=isotp,obd2,j1939,canopen")), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("IsoTpPairs=6F1:612:ext:12 18DA00F1:18DAF100")), qPrintable(text));

  TWindow again;
  const TProtocolsSettings& restored = again->ProtocolsPage->Settings();
  QVERIFY(restored.Layers.J1939 && restored.Layers.CanOpen && !restored.Layers.Uds);
  QCOMPARE(restored.Pairs.size(), std::size_t{2});
  QVERIFY(restored.Pairs[0].Addressing == TIsoTpAddressing::Extended);
  QCOMPARE(restored.Pairs[0].Address, 0x12);
  QVERIFY(restored.Pairs[1].Extended);
  // The dialog shows what is in force.
  again->ProtocolsDialogHook = [](TProtocolsDialog& dialog) {
    [&] {
      QVERIFY(dialog.cbJ1939->isChecked() && !dialog.cbUds->isChecked());
      QCOMPARE(dialog.tbPairs->rowCount(), 2);
      QCOMPARE(dialog.tbPairs->item(0, 0)->text(), QStringLiteral("6F1"));
    }();
    return int(QDialog::Rejected);
  };
  again->Protocols1->trigger();
}

// With every layer off the page is hidden and gets nothing; the settings
// file says "none"; turning a layer on decodes the trace from its start.
void TProtocolsTest::EveryLayerOffFeedsNothing() {
  TConfigHome home;
  TWindow w;
  ChooseProtocols(w, [](TProtocolsDialog& dialog) {
    for (QCheckBox* box : {dialog.cbIsoTp, dialog.cbUds, dialog.cbObd2, dialog.cbJ1939, dialog.cbCanOpen})
      box->setChecked(false);
  });
  QVERIFY(!w->pcData->isTabVisible(w->pcData->indexOf(w->ProtocolsPage)));
  QVERIFY(OpenCapture(w, Example("diagnostics.log")));
  QVERIFY(w->Connection().TraceList().Count() > 100);
  QCOMPARE(w->ProtocolsPage->Fed(), 0);
  QCOMPARE(w->ProtocolsPage->Messages().Count(), 0);
  QCOMPARE(Rows(w), 0);
  QVERIFY(w->Settings().Value("Protocols", "Layers") == std::optional<std::string>("none"));

  ChooseProtocols(w, [](TProtocolsDialog& dialog) { dialog.cbObd2->setChecked(true); });
  QVERIFY(w->pcData->isTabVisible(w->pcData->indexOf(w->ProtocolsPage)));
  QTRY_VERIFY_WITH_TIMEOUT(w->ProtocolsPage->CaughtUp(), kWaitMs);
  QVERIFY(Rows(w) > 0);
  for (int row = 0; row < Rows(w); ++row)
    QCOMPARE(ProtocolsCell(*w, row, TProtocolsModel::kColLayer), QStringLiteral("OBD-II"));
}

// J1939 and CANopen lines from a capture: names of parameter groups and
// addresses, CANopen services and nodes.
void TProtocolsTest::J1939AndCanOpenFromACapture() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/machines.log");
  WriteFile(path,
            "(1.000000) can0 0CF00400#F07D7D000000F07D\n"   // EEC1 from the engine
            "(1.010000) can0 18EEFF00#0100A00000000000\n"   // Address Claimed
            "(1.020000) can0 701#7F\n"                      // CANopen heartbeat, node 1 pre-operational
            "(1.030000) can0 000#0105\n"                    // NMT start node 5
            "(1.040000) can0 085#0081010000000000\n");      // EMCY of node 5
  TWindow w;
  ChooseProtocols(w, [](TProtocolsDialog& dialog) {
    dialog.cbJ1939->setChecked(true);
    dialog.cbCanOpen->setChecked(true);
  });
  QVERIFY(OpenCapture(w, path));
  QCOMPARE(Rows(w), 5);
  QCOMPARE(ProtocolsCell(*w, 0, TProtocolsModel::kColLayer), QStringLiteral("J1939"));
  QVERIFY(ProtocolsCell(*w, 0, TProtocolsModel::kColService).startsWith(QStringLiteral("EEC1 (61444)")));
  QCOMPARE(ProtocolsCell(*w, 0, TProtocolsModel::kColRoute), QStringLiteral("00 Engine #1 \u2192 FF Global"));
  QVERIFY(ProtocolsCell(*w, 1, TProtocolsModel::kColService).contains(QStringLiteral("(60928)")));
  QCOMPARE(ProtocolsCell(*w, 2, TProtocolsModel::kColLayer), QStringLiteral("CANopen"));
  QCOMPARE(ProtocolsCell(*w, 2, TProtocolsModel::kColService), QStringLiteral("Heartbeat"));
  QCOMPARE(ProtocolsCell(*w, 2, TProtocolsModel::kColRoute), QStringLiteral("701  node 1"));
  QCOMPARE(ProtocolsCell(*w, 3, TProtocolsModel::kColService), QStringLiteral("NMT"));
  QVERIFY(ProtocolsCell(*w, 3, TProtocolsModel::kColSummary).contains(QStringLiteral("node 5")));
  QCOMPARE(ProtocolsCell(*w, 4, TProtocolsModel::kColService), QStringLiteral("EMCY"));
  QVERIFY(CellPainted(*w, 0, TProtocolsModel::kColRoute));
  QVERIFY(CellPainted(*w, 4, TProtocolsModel::kColService));
  // Beside the lines: who claimed which address, which node is in which state.
  auto* nodes = w->findChild<TNodeTablePanel*>(QStringLiteral("NodeTable"));
  auto* claims = w->findChild<TAddressClaimPanel*>(QStringLiteral("AddressClaims"));
  QVERIFY(nodes != nullptr && claims != nullptr);
  QVERIFY(!w->ProtocolsPage->tbPanels->isHidden());
  QVERIFY(nodes->topLevelItemCount() >= 1);
  QCOMPARE(claims->topLevelItemCount(), 1);
}

// The window's filter box, Pause and Ctrl+F on this page.
void TProtocolsTest::FilterPauseAndFind() {
  TConfigHome home;
  TWindow w;
  QVERIFY(OpenCapture(w, Example("diagnostics.log")));
  const int all = Rows(w);
  w->FilterBar->edFilter->setText(QStringLiteral("7DF"));
  QTest::keyClick(w->FilterBar->edFilter, Qt::Key_Return);
  QTRY_VERIFY(Rows(w) > 0 && Rows(w) < all);
  for (int row = 0; row < Rows(w); ++row)
    QCOMPARE(w->ProtocolsPage->Model().MessageOfRow(row)->Id, 0x7DFu);
  w->FilterBar->edFilter->clear();
  QTest::keyClick(w->FilterBar->edFilter, Qt::Key_Return);
  QTRY_COMPARE(Rows(w), all);

  // Paused: the lines stand still while the trace is decoded anew; after, they come.
  w->FilterBar->btPause->setChecked(true);
  w->ProtocolsPage->SetSettings(w->ProtocolsPage->Settings());
  QTest::qWait(100);
  QCOMPARE(Rows(w), 0);
  w->FilterBar->btPause->setChecked(false);
  QTRY_COMPARE_WITH_TIMEOUT(Rows(w), all, kWaitMs);

  w->pcData->setCurrentWidget(w->ProtocolsPage);
  w->ProtocolsPage->lvProtocols->setFocus();
  QTest::keySequence(w.Window.get(), QKeySequence::Find);
  TFindBar* find = w->ProtocolsPage->FindBar;
  QVERIFY(find->isVisible());
  QCOMPARE(w->pcData->currentWidget(), static_cast<QWidget*>(w->ProtocolsPage));
  QTest::keyClicks(find->edFind, QStringLiteral("vin ="));
  QTest::keyClick(find->edFind, Qt::Key_Return);
  QTRY_VERIFY(!find->Searching());
  const int found = w->ProtocolsPage->lvProtocols->currentIndex().row();
  QCOMPARE(found, FindProtocolsRow(*w, TProtocolsModel::kColSummary, QStringLiteral("VIN = ")));
  // Ctrl+C copies the line found, its columns apart.
  QTest::keySequence(w->ProtocolsPage->lvProtocols, QKeySequence::Copy);
  const QString copied = QApplication::clipboard()->text();
  QVERIFY2(copied.contains(QStringLiteral("OBD-II")) && copied.contains(QStringLiteral("VIN = \"")), qPrintable(copied));
  QVERIFY(!copied.contains(QLatin1Char('\n')));
  find->edFind->setText(QStringLiteral("no such text"));
  find->FindNext();
  QTRY_COMPARE(find->StatusText(), QStringLiteral("Not found"));
}

// A side panel: shown beside the list, fed every message in order after it
// is in the list, cleared with the page.
void TProtocolsTest::PanelsGetEveryMessage() {
  TConfigHome home;
  TWindow w;
  // The window's own panels (CANopen nodes, J1939 addresses) show only with
  // their layers, which are off by default.
  QVERIFY(w->ProtocolsPage->tbPanels->isHidden());
  auto* panel = new QLabel(QStringLiteral("stand-in"));
  std::vector<uint32_t> ids;
  int clears = 0;
  const TLayerMessageList& list = w->ProtocolsPage->Messages();
  bool inList = true;
  w->ProtocolsPage->AddPanel(
      QStringLiteral("Stand-in"), panel,
      [&](const TLayerMessage& message) {
        inList = inList && list.ItemAt(static_cast<int32_t>(ids.size())) == &message;
        ids.push_back(message.Id);
      },
      [&] {
        ++clears;
        ids.clear();
      });
  w->pcData->setCurrentWidget(w->ProtocolsPage);
  QVERIFY(w->ProtocolsPage->tbPanels->isVisible());
  QCOMPARE(w->ProtocolsPage->tbPanels->currentWidget(), panel);
  QCOMPARE(w->ProtocolsPage->tbPanels->tabText(w->ProtocolsPage->tbPanels->indexOf(panel)), QStringLiteral("Stand-in"));
  QVERIFY(panel->isVisible());
  QVERIFY(OpenCapture(w, Example("diagnostics.log")));
  QCOMPARE(static_cast<int>(ids.size()), list.Count());
  QVERIFY(inList);
  const int before = clears;
  w->pcData->setCurrentIndex(1);
  QTest::mouseClick(w->btClearTrace, Qt::LeftButton);
  QVERIFY(clears > before);
  QVERIFY(ids.empty());
}

QTEST_MAIN(TProtocolsTest)
#include "tst_Protocols.moc"
