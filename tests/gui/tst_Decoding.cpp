// Decoding in the window: File > Load DBC... and Unload DBC, the Message
// column, signal rows that follow their line (multiplexing included), the
// cycle time in the Period tooltip, the trace's Decode check box, and the
// files remembered for the next start.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "FilterBar.h"
#include "GuiSupport.h"
#include "PlotPage.h"
#include "plot/PlotModel.h"
#include "TraceModel.h"
#include "connection/KestruneManager.h"
#include "store/KestruneTable.h"

using namespace GuiTest;

namespace {

const char kDbc[] =
    "VERSION \"\"\n"
    "NS_ :\n"
    "BS_:\n"
    "BU_: ECU\n"
    "BO_ 291 Engine: 8 ECU\n"
    " SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] \"km/h\" Vector__XXX\n"
    " SG_ Gear : 16|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"
    "BO_ 512 Body: 8 ECU\n"
    " SG_ Page M : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
    " SG_ Doors m1 : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
    " SG_ Odometer m2 : 8|16@1+ (1,0) [0|65535] \"km\" Vector__XXX\n"
    "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n"
    "BA_ \"GenMsgCycleTime\" BO_ 291 100;\n"
    "VAL_ 291 Gear 0 \"Neutral\" 3 \"Third\" ;\n"
    "BO_ 2566844672 EngineTemperature1: 8 ECU\n"
    " SG_ CoolantTemperatureSensor : 0|8@1+ (1,-40) [-40|210] \"degC\" Vector__XXX\n";

TCanFrame Frame(uint32_t id, std::vector<uint8_t> data, uint32_t ts, bool standard = true) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Dlc = static_cast<int32_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) f.Data[i] = data[i];
  f.TimeStamp = ts;
  return f;
}

struct TDecoding : TWindow {
  TDecoding() {
    QFile file(Dir.filePath(QStringLiteral("car.dbc")));
    if (file.open(QIODevice::WriteOnly)) file.write(kDbc);
    DbcPath = file.fileName();
    Window->Connection().Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(Window.get()));
    Window->OpenFilesDialogHook = [this](const QString&, const QString&) { return Chosen; };
  }
  void Receive(const std::vector<TCanFrame>& frames) {
    for (const TCanFrame& f : frames) Window->Connection().OnFrame(f);
    Window->tmUpdateTimer();
    Window->UpdateTrace();
  }
  QAbstractItemModel* Model() const { return Window->TableView->model(); }
  QStringList Signal(int line, int row) const {
    const QModelIndex parent = Model()->index(line, 0);
    return {Model()->index(row, TFrameTableModel::kColMessage, parent).data().toString(),
            Model()->index(row, TFrameTableModel::kColData, parent).data().toString(),
            Model()->index(row, TFrameTableModel::kColCount, parent).data().toString()};
  }
  int Signals(int line) const { return Model()->rowCount(Model()->index(line, 0)); }
  // The texts of the context menu at a cell, after which `pick` runs on it.
  QStringList ContextMenu(const QModelIndex& cell, const std::function<void(QMenu&)>& pick = {}) {
    QStringList texts;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      for (QAction* action : menu->actions()) texts << action->text();
      if (pick) pick(*menu);
      menu->close();
    });
    emit Window->TableView->customContextMenuRequested(Window->TableView->visualRect(cell).center());
    return texts;
  }
  QTemporaryDir Dir;
  QString DbcPath;
  QStringList Chosen;
};

}  // namespace

class TDecodingTest : public QObject {
  Q_OBJECT

 private slots:
  void LoadShowsMessagesAndSignals();
  void MultiplexedSignalsFollowTheirSelector();
  void TraceDecodesOnlyWhenAsked();
  void FilesAreRememberedAndUnloaded();
  void AFileThatIsNoDbcIsRefused();
  void ASignalPastItsFrameIsWarnedAboutOnceInTheLog();
  void ASignalRowIsPlotted();
  void ASignalRowsMenuNamesItsMessage();
  void IdColumnShowsWholeIdentifiers();
};

void TDecodingTest::LoadShowsMessagesAndSignals() {
  TConfigHome home;
  TDecoding w;
  w.Receive({Frame(0x123, {0xE8, 0x03, 0x03, 0, 0, 0, 0, 0}, 0), Frame(0x7FF, {1}, 0)});
  QVERIFY(w->TableView->header()->isSectionHidden(TFrameTableModel::kColMessage));
  QCOMPARE(w.Signals(0), 0);

  w.Chosen = {w.DbcPath};
  w->LoadDbc1->trigger();
  QVERIFY(w.Messages.empty());
  QVERIFY(!w->TableView->header()->isSectionHidden(TFrameTableModel::kColMessage));
  QCOMPARE(w->TableView->header()->visualIndex(TFrameTableModel::kColMessage), 1);
  QCOMPARE(w.Lines(), (QStringList{"123|8|E8 03 03 00 00 00 00 00|1|0|Engine", "7FF|1|01|1|0|"}));
  // The known message's line expands to its signals; the unknown one has none.
  QCOMPARE(w.Signals(0), 2);
  QCOMPARE(w.Signals(1), 0);
  QCOMPARE(w.Signal(0, 0), (QStringList{"Speed", "100 km/h", "raw 1000"}));
  QCOMPARE(w.Signal(0, 1), (QStringList{"Gear", "3  (Third)", "raw 3"}));
  // The cycle time from the file stands beside the measured period.
  const QString tip = w.Model()->index(0, TFrameTableModel::kColPeriod).data(Qt::ToolTipRole).toString();
  QVERIFY2(tip.contains(QStringLiteral("100 ms")), qPrintable(tip));

  // The values follow the line's latest frame, on screen too.
  w->TableView->expand(w.Model()->index(0, 0));
  QTest::qWait(100);
  const QRect speed = w->TableView->visualRect(w.Model()->index(0, TFrameTableModel::kColData, w.Model()->index(0, 0)));
  const QImage before = OnScreen(w->TableView->viewport());
  w.Receive({Frame(0x123, {0x10, 0x27, 0x00, 0, 0, 0, 0, 0}, 100)});
  QTest::qWait(100);
  QCOMPARE(w.Signal(0, 0), (QStringList{"Speed", "1000 km/h", "raw 10000"}));
  QCOMPARE(w.Signal(0, 1), (QStringList{"Gear", "0  (Neutral)", "raw 0"}));
  QVERIFY(Part(before, speed) != Part(OnScreen(w->TableView->viewport()), speed));
}

void TDecodingTest::MultiplexedSignalsFollowTheirSelector() {
  TConfigHome home;
  TDecoding w;
  QVERIFY(w->LoadDbcFile(w.DbcPath));
  w.Receive({Frame(0x200, {1, 4, 0, 0, 0, 0, 0, 0}, 0)});
  QCOMPARE(w.Signals(0), 2);
  QCOMPARE(w.Signal(0, 1), (QStringList{"Doors", "4", "raw 4"}));
  w.Receive({Frame(0x200, {2, 0x34, 0x12, 0, 0, 0, 0, 0}, 10)});
  QCOMPARE(w.Signals(0), 2);
  QCOMPARE(w.Signal(0, 1), (QStringList{"Odometer", "4660 km", "raw 4660"}));
  // A page no signal belongs to leaves the selector alone; a frame too short
  // for a signal leaves that signal out.
  w.Receive({Frame(0x200, {9, 0, 0, 0, 0, 0, 0, 0}, 20)});
  QCOMPARE(w.Signals(0), 1);
  w.Receive({Frame(0x200, {2, 0x34}, 30)});
  QCOMPARE(w.Signals(0), 1);
  QCOMPARE(w.Signal(0, 0)[0], QStringLiteral("Page"));
}

void TDecodingTest::TraceDecodesOnlyWhenAsked() {
  TConfigHome home;
  TDecoding w;
  QVERIFY(w->LoadDbcFile(w.DbcPath));
  w->pcData->setCurrentIndex(1);
  w.Receive({Frame(0x123, {0xE8, 0x03, 0x03, 0, 0, 0, 0, 0}, 0), Frame(0x7FF, {1}, 0)});
  QAbstractItemModel* trace = w->mTrace->model();
  QVERIFY(!trace->index(0, 0).data().toString().contains(QStringLiteral("Engine")));
  w->cbTraceDecode->setChecked(true);
  QCOMPARE(trace->index(0, 0).data().toString(),
           QStringLiteral("ts: 0  id: 123  l: 8  data: E8 03 03 00 00 00 00 00   Engine Speed=100 km/h Gear=Third"));
  QCOMPARE(trace->index(1, 0).data().toString(), QStringLiteral("ts: 0  id: 7FF  l: 1  data: 01 "));
  w->cbTraceDecode->setChecked(false);
  QCOMPARE(trace->index(0, 0).data().toString(), QStringLiteral("ts: 0  id: 123  l: 8  data: E8 03 03 00 00 00 00 00 "));
}

void TDecodingTest::FilesAreRememberedAndUnloaded() {
  TConfigHome home;
  QString path;
  {
    TDecoding w;
    path = w.DbcPath;
    w.Chosen = {w.DbcPath};
    w->LoadDbc1->trigger();
    QCOMPARE(w->UnloadDbc1->actions().size(), 1);
    QVERIFY(w->UnloadDbc1->isEnabled());
    // The window's own section; the designed keys are left as they are.
    w.Destroy();
    // In the platform's own spelling of paths.
    QVERIFY2(home.Read().contains(("[Dbc]\r\nFile1=" + QDir::toNativeSeparators(w.DbcPath)).toUtf8()),
             home.Read().constData());
    QVERIFY(home.Read().contains("[General]"));
    // Next start: loaded again, before any frame arrives.
    TWindow next;
    QCOMPARE(next->DbcFiles(), QStringList{path});
    QVERIFY(!next->TableView->header()->isSectionHidden(TFrameTableModel::kColMessage));
    next->UnloadDbc1->actions().first()->trigger();
    QVERIFY(next->DbcFiles().isEmpty());
    QVERIFY(next->TableView->header()->isSectionHidden(TFrameTableModel::kColMessage));
    QVERIFY(!next->UnloadDbc1->isEnabled());
    next.Destroy();
    QVERIFY2(!home.Read().contains("File1="), home.Read().constData());
  }
}

void TDecodingTest::AFileThatIsNoDbcIsRefused() {
  TConfigHome home;
  TDecoding w;
  QVERIFY(w->LoadDbcFile(w.DbcPath));
  const QString prose = w.Dir.filePath(QStringLiteral("notes.txt"));
  QFile file(prose);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("Nothing to see here.\n");
  file.close();
  QVERIFY(!w->LoadDbcFile(prose));
  QCOMPARE(w.Messages.size(), size_t{1});
  QVERIFY2(w.Messages[0].Text.contains(QStringLiteral("notes.txt")), qPrintable(w.Messages[0].Text));
  QCOMPARE(w->DbcFiles().size(), 1);  // the files loaded stay as they were
}

void TDecodingTest::ASignalPastItsFrameIsWarnedAboutOnceInTheLog() {
  // A real file's Motorola signal that runs past the last byte of its 8-byte
  // message: left undecoded, and said so once, naming signal and message.
  TConfigHome home;
  TDecoding w;
  const QString path = w.Dir.filePath(QStringLiteral("past.dbc"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("BU_: ECU\n"
             "BO_ 200 Eight: 8 ECU\n"
             " SG_ NEW_SIGNAL_4 : 56|5@0+ (1,0) [0|31] \"\" Vector__XXX\n"
             " SG_ Inside : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n");
  file.close();
  QVERIFY(w->LoadDbcFile(path));
  const QString warning = QStringLiteral(
      "past.dbc: line 3: signal NEW_SIGNAL_4 of message Eight: runs past the message's 8 bytes (needs 9); never decoded");
  const QString log = w->mLog->toPlainText();
  QVERIFY2(log.contains(warning), qPrintable(log));
  QCOMPARE(log.count(QStringLiteral("NEW_SIGNAL_4")), 1);
  w.Receive({Frame(200, {7, 0, 0, 0, 0, 0, 0, 0xFF}, 0), Frame(200, {8, 0, 0, 0, 0, 0, 0, 0xFF}, 10)});
  QCOMPARE(w->mLog->toPlainText().count(QStringLiteral("NEW_SIGNAL_4")), 1);  // not again per frame
}

void TDecodingTest::ASignalRowIsPlotted() {
  TConfigHome home;
  TDecoding w;
  w->show();
  QVERIFY(w->LoadDbcFile(w.DbcPath));
  w.Receive({Frame(0x123, {0xE8, 0x03, 0x03, 0, 0, 0, 0, 0}, 0), Frame(0x123, {0xD0, 0x07, 0x03, 0, 0, 0, 0, 0}, 100)});
  const QModelIndex line = w.Model()->index(0, 0);
  w->TableView->expand(line);
  QTest::qWait(50);
  // A double-click on the Speed row, as it reaches a widget: a press, a
  // release and the double-click.
  const QRect speed = w->TableView->visualRect(w.Model()->index(0, TFrameTableModel::kColData, line));
  QTest::mouseClick(w->TableView->viewport(), Qt::LeftButton, {}, speed.center());
  QTest::mouseDClick(w->TableView->viewport(), Qt::LeftButton, {}, speed.center());
  QCOMPARE(w->pcData->currentWidget(), static_cast<QWidget*>(w->PlotPage));
  TPlotModel& plot = w->PlotPage->Model();
  QCOMPARE(plot.Count(), 1);
  QVERIFY(QString::fromStdString(plot.Channel(0).Name()).contains(QStringLiteral("Speed")));
  QCOMPARE(QString::fromStdString(plot.Channel(0).Unit()), QStringLiteral("km/h"));
  // Reloading the files keeps the signal; unloading them drops it, as
  // nothing is left to decode it with.
  QVERIFY(w->LoadDbcFile(w.DbcPath));
  QCOMPARE(plot.Count(), 1);
  QVERIFY(QString::fromStdString(plot.Channel(0).Name()).contains(QStringLiteral("Speed")));
  w->UnloadDbcFile(w.DbcPath);
  QCOMPARE(plot.Count(), 0);
}

void TDecodingTest::ASignalRowsMenuNamesItsMessage() {
  TConfigHome home;
  TDecoding w;
  QVERIFY(w->LoadDbcFile(w.DbcPath));
  w.Receive({Frame(0x123, {0xE8, 0x03, 0x03, 0, 0, 0, 0, 0}, 0), Frame(0x7FF, {1}, 0)});
  const QModelIndex engine = w.Model()->index(0, 0);
  w->TableView->expand(engine);
  QTest::qWait(50);
  // Gear is the second signal row of 123, the row number of the line 7FF.
  const QModelIndex gear = w.Model()->index(1, TFrameTableModel::kColData, engine);
  QCOMPARE(w.Signal(0, 1)[0], QStringLiteral("Gear"));
  const QStringList texts = w.ContextMenu(gear, [](QMenu& menu) {
    for (QAction* action : menu.actions())
      if (action->text().startsWith(QStringLiteral("Show only"))) action->trigger();
  });
  // (Plotting the signal comes first, as Enter and a double-click do.)
  QCOMPARE(texts, (QStringList{"Plot this signal", "", "Hide this identifier (123)", "Show only this identifier (123)"}));
  QCOMPARE(w->FilterBar->edFilter->text(), QStringLiteral("123"));
  QCOMPARE(w.Lines(), QStringList{"123|8|E8 03 03 00 00 00 00 00|1|0|Engine"});
  // The line's own row names itself.
  QCOMPARE(w.ContextMenu(w.Model()->index(0, TFrameTableModel::kColData)).value(0),
           QStringLiteral("Hide this identifier (123)"));
}

void TDecodingTest::IdColumnShowsWholeIdentifiers() {
  TConfigHome home;
  TDecoding w;
  QVERIFY(w->LoadDbcFile(w.DbcPath));
  w.Receive({Frame(0x18FEF100, {0x50, 0, 0, 0, 0, 0, 0, 0}, 0, false), Frame(0x123, {1, 2, 3}, 0)});
  TListViewFrameTable* view = w->TableView;
  int row = -1;
  for (int r = 0; r < view->LineCount(); ++r)
    if (w.Model()->index(r, TFrameTableModel::kColId).data().toString() == QStringLiteral("18FEF100")) row = r;
  QVERIFY(row >= 0);
  QVERIFY(view->rootIsDecorated());
  QTest::qWait(50);
  // The identifier as painted beside its expand arrow is the one painted in
  // a column far wider than it needs: nothing of it is cut.
  const QRect id = view->visualRect(w.Model()->index(row, TFrameTableModel::kColId));
  const QRect text(0, id.top(), id.right() - 1, id.height());
  const QImage painted = OnScreen(view->viewport());
  const int width = view->columnWidth(TFrameTableModel::kColId);
  view->setColumnWidth(TFrameTableModel::kColId, 3 * width);
  QTest::qWait(50);
  QVERIFY(Part(painted, text) == Part(OnScreen(view->viewport()), text));
  view->setColumnWidth(TFrameTableModel::kColId, width);

  // Message is as wide as the longest name it shows, and Data takes what the
  // columns shown leave, at any window width.
  const QFontMetrics metrics(view->font());
  QVERIFY(view->columnWidth(TFrameTableModel::kColMessage) >
          metrics.horizontalAdvance(QStringLiteral("CoolantTemperatureSensor")));
  for (int windowWidth : {1100, 1400}) {  // wide enough for Data above its minimum with any font
    w->resize(windowWidth, 480);
    // The header lays its sections out after the view's own layout (and a
    // scroll bar that comes or goes) has settled.
    auto shown = [&] {
      int width = 0;
      for (int c = 0; c < TFrameTableModel::kColumnCount; ++c)
        if (!view->header()->isSectionHidden(c)) width += view->columnWidth(c);
      return width;
    };
    QTRY_COMPARE(shown(), view->viewport()->width());
    QCOMPARE(view->columnWidth(TFrameTableModel::kColId), width);
  }
}

QTEST_MAIN(TDecodingTest)
#include "tst_Decoding.moc"
