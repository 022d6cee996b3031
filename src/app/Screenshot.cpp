// kestrune-screenshot: opens the window on a port (the simulated adapter),
// lets traffic run, and saves a picture of each page that was asked for.
//
//   kestrune-screenshot PORT [--rate BITS] [--wait MS] [--table FILE.png] [--trace FILE.png] [--plot FILE.png]
//
// The Plot page shows three signals of the simulator's traffic, added once
// ten seconds have been traced, so their curves come from the stored trace;
// the cursor stands in the plot with its readout.
//
// Run it with QT_QPA_PLATFORM=offscreen to need no display.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "Main.h"
#include "PlotPage.h"
#include "PlotWidget.h"
#include "PortComboBox.h"
#include "config/CanRateList.h"
#include "connection/KestruneManager.h"
#include "plot/PlotModel.h"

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

bool SavePlot(TfmMain& window, const QString& file) {
  // Ten seconds of traffic in the trace first (bounded: a slow machine
  // still gets its picture).
  QElapsedTimer clock;
  clock.start();
  TPlotPage& page = *window.PlotPage;
  page.AddSignal({0x0C1, true}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
  while (page.Model().View().Latest() < 10.5 && clock.elapsed() < 20000) Wait(100);
  page.RemoveSignal(0);
  // Two slow sine waves and a counter, read back from the stored trace.
  page.AddSignal({0x0C1, true}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
  page.AddSignal({0x18FEF100, false}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
  page.AddSignal({0x200, true}, std::make_unique<TPlotByteExtractor>(0));
  window.pcData->setCurrentWidget(&page);
  Wait(300);
  const QRect area = page.Plot->PlotArea();
  page.Plot->SetCursorX(area.left() + area.width() * 3 / 5);
  Wait(50);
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
                 "usage: kestrune-screenshot PORT [--rate BITS] [--wait MS] [--table FILE] [--trace FILE] [--plot FILE]\n");
    return 2;
  }
  QString tableFile, traceFile, plotFile;
  int rate = 500000;
  int waitMs = 2000;
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--table")) tableFile = args[i + 1];
    else if (args[i] == QLatin1String("--trace")) traceFile = args[i + 1];
    else if (args[i] == QLatin1String("--plot")) plotFile = args[i + 1];
    else if (args[i] == QLatin1String("--rate")) rate = args[i + 1].toInt();
    else if (args[i] == QLatin1String("--wait")) waitMs = args[i + 1].toInt();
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
  if (!plotFile.isEmpty()) ok = SavePlot(window, plotFile) && ok;
  window.btPort->click();
  return ok ? 0 : 1;
}
