// kestrune-screenshot: opens the window on a port (the simulated adapter),
// lets traffic run, and saves a picture of each page that was asked for.
//
//   kestrune-screenshot PORT [--rate BITS] [--wait MS] [--table FILE.png] [--trace FILE.png]
//                       [--hunt FILE.png] [--plot FILE.png] [--dbc FILE.dbc] [--protocols FILE.png]
//
// --hunt: the Table page while hunting, with the optional Frames/s and Jitter
// columns and the bytes that changed within the last second lit up.
//
// The Plot page shows three signals of the simulator's drive cycle (engine
// speed, a wheel speed, the steering angle), added once thirty seconds have
// been traced, so their curves come from the stored trace; the cursor stands
// in the plot with its readout. With the simulator's DBC file they are
// decoded signals with their units, without it the raw words that carry them.
//
// --protocols: the Protocols page with what the layers made of the traffic
// (the simulator's diagnostic scenarios), the line of a multi-frame answer
// selected.
//
// Run it with QT_QPA_PLATFORM=offscreen to need no display.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "FrameTableModel.h"
#include "ListViewFrameTable.h"
#include "Main.h"
#include "PlotPage.h"
#include "PlotWidget.h"
#include "PortComboBox.h"
#include "ProtocolsModel.h"
#include "ProtocolsPage.h"
#include "TraceView.h"
#include "RateComboBox.h"
#include "config/CanRateList.h"
#include "connection/KestruneManager.h"
#include "decode/DbcDecoder.h"
#include "plot/PlotDbcSignal.h"
#include "plot/PlotModel.h"
#include "store/KestruneTrace.h"

namespace {

void Wait(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

bool Save(TfmMain& window, int page, const QString& file) {
  window.pcData->setCurrentIndex(page);
  Wait(300);  // two timer ticks: the page shows what came meanwhile
  if (window.grab().save(file)) return true;
  std::fprintf(stderr, "kestrune-screenshot: cannot write %s\n", qPrintable(file));
  return false;
}

// A signal of the simulator's bus: from the DBC file when one is loaded,
// else the raw word that carries it.
struct TShotSignal {
  const char* Message;
  const char* Signal;
  TPlotMatcher Matcher;
  int Offset;
  TByteOrder Order;
  bool Signed;
};

bool SavePlot(TfmMain& window, const QString& file, const TDbcDecoder& decoder) {
  // Thirty seconds of traffic in the trace first, half the drive cycle
  // (bounded: a slow machine still gets its picture).
  constexpr double kSeconds = 30;
  QElapsedTimer clock;
  clock.start();
  while (window.Connection().TraceList().Count() > 0 && clock.elapsed() < 60000) {
    const TKestruneTraceList& list = window.Connection().TraceList();
    const uint32_t first = list.ItemAt(0)->TimeStamp();
    const uint32_t last = list.ItemAt(list.Count() - 1)->TimeStamp();
    if ((last - first) / 1000.0 >= kSeconds) break;
    Wait(200);
  }
  TPlotPage& page = *window.PlotPage;
  page.cbPlotWindow->setCurrentIndex(2);  // all of it
  constexpr TShotSignal kSignals[] = {
      {"EngineData", "EngineSpeed", {0x0C1, true}, 0, TByteOrder::LittleEndian, false},
      {"WheelSpeeds", "WheelSpeedFL", {0x0F0, true}, 0, TByteOrder::BigEndian, false},
      {"Steering", "SteeringAngle", {0x120, true}, 0, TByteOrder::LittleEndian, true},
  };
  for (const TShotSignal& s : kSignals) {
    const TDbcSignalRef ref = decoder.FindSignal(s.Message, s.Signal);
    if (ref.Valid())
      page.AddSignal(PlotMatcherOf(ref), std::make_unique<TPlotDbcExtractor>(ref));
    else
      page.AddSignal(s.Matcher, std::make_unique<TPlotWordExtractor>(s.Offset, s.Order, s.Signed));
  }
  window.pcData->setCurrentWidget(&page);
  while (page.Model().Backlog() > 0 && clock.elapsed() < 90000) Wait(50);
  Wait(300);
  const QRect area = page.Plot->PlotArea();
  page.Plot->SetCursorX(area.left() + area.width() * 3 / 5);
  Wait(50);
  if (window.grab().save(file)) return true;
  std::fprintf(stderr, "kestrune-screenshot: cannot write %s\n", qPrintable(file));
  return false;
}

bool SaveProtocols(TfmMain& window, const QString& file) {
  TProtocolsPage& page = *window.ProtocolsPage;
  // Wide enough for the summaries of the decoded values.
  window.resize(1240, 560);
  window.pcData->setCurrentWidget(&page);
  Wait(300);
  // The longest answer in view, selected as a user would before pressing Enter.
  const TProtocolsModel& model = page.Model();
  int chosen = -1;
  uint32_t frames = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    const TLayerMessage* message = model.MessageOfRow(row);
    if (message != nullptr && message->FrameCount > frames && message->FrameCount < 8) {
      frames = message->FrameCount;
      chosen = row;
    }
  }
  if (chosen >= 0) page.lvProtocols->setCurrentIndex(model.index(chosen, 0));
  Wait(100);
  if (window.grab().save(file)) return true;
  std::fprintf(stderr, "kestrune-screenshot: cannot write %s\n", qPrintable(file));
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr,
                 "usage: kestrune-screenshot PORT [--rate BITS] [--wait MS] [--table FILE] [--trace FILE] [--hunt FILE]"
                 " [--plot FILE] [--dbc FILE] [--protocols FILE]\n");
    return 2;
  }
  QString tableFile, traceFile, huntFile, plotFile, dbcFile, protocolsFile;
  int rate = 500000;
  int waitMs = 2000;
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--table")) tableFile = args[i + 1];
    else if (args[i] == QLatin1String("--trace")) traceFile = args[i + 1];
    else if (args[i] == QLatin1String("--hunt")) huntFile = args[i + 1];
    else if (args[i] == QLatin1String("--plot")) plotFile = args[i + 1];
    else if (args[i] == QLatin1String("--dbc")) dbcFile = args[i + 1];
    else if (args[i] == QLatin1String("--protocols")) protocolsFile = args[i + 1];
    else if (args[i] == QLatin1String("--rate")) rate = args[i + 1].toInt();
    else if (args[i] == QLatin1String("--wait")) waitMs = args[i + 1].toInt();
  }

  TDbcDecoder decoder;
  if (!dbcFile.isEmpty()) {
    const TDbcLoadReport& report = decoder.Load(QFile::encodeName(dbcFile).toStdString());
    if (!report.Ok) {
      std::fprintf(stderr, "kestrune-screenshot: %s\n", report.Error.c_str());
      return 1;
    }
  }

  TfmMain window;
  bool failed = false;
  window.MessageBoxHook = [&](const QString& title, const QString& text) {
    std::fprintf(stderr, "kestrune-screenshot: %s: %s\n", qPrintable(title), qPrintable(text));
    failed = true;
  };
  window.show();
  window.cbComPort->setEditText(args[1]);
  window.cbCanRate->setCurrentIndex(TCanRateList().IndexOfRate(rate));
  window.btPort->click();
  if (failed || !window.Connection().IsOpen()) return 1;

  Wait(waitMs);
  bool ok = true;
  if (!tableFile.isEmpty()) ok = Save(window, 0, tableFile) && ok;
  if (!traceFile.isEmpty()) ok = Save(window, 1, traceFile) && ok;
  if (!huntFile.isEmpty()) {
    window.TableView->ChooseColumn(TFrameTableModel::kColFramesPerSecond, true);
    window.TableView->ChooseColumn(TFrameTableModel::kColJitter, true);
    window.pcData->setCurrentIndex(0);
    ok = Save(window, 0, huntFile) && ok;
  }
  if (!plotFile.isEmpty()) ok = SavePlot(window, plotFile, decoder) && ok;
  if (!protocolsFile.isEmpty()) ok = SaveProtocols(window, protocolsFile) && ok;
  window.btPort->click();
  return ok ? 0 : 1;
}
