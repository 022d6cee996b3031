// kestrune-screenshot: opens the window on a port (the simulated adapter),
// lets traffic run, and saves a picture of each page that was asked for.
//
//   kestrune-screenshot PORT [--rate BITS] [--wait MS] [--table FILE.png] [--trace FILE.png]
//                            [--hunt FILE.png]
//
// --hunt: the Table page while hunting, with the optional Frames/s and Jitter
// columns and the bytes that changed within the last second lit up.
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

#include "FrameTableModel.h"
#include "ListViewFrameTable.h"
#include "Main.h"
#include "PortComboBox.h"
#include "config/CanRateList.h"
#include "connection/KestruneManager.h"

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

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr,
                 "usage: kestrune-screenshot PORT [--rate BITS] [--wait MS] [--table FILE] [--trace FILE] [--hunt FILE]\n");
    return 2;
  }
  QString tableFile, traceFile, huntFile;
  int rate = 500000;
  int waitMs = 2000;
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--table")) tableFile = args[i + 1];
    else if (args[i] == QLatin1String("--trace")) traceFile = args[i + 1];
    else if (args[i] == QLatin1String("--hunt")) huntFile = args[i + 1];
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
  if (!huntFile.isEmpty()) {
    window.TableView->ChooseColumn(TFrameTableModel::kColFramesPerSecond, true);
    window.TableView->ChooseColumn(TFrameTableModel::kColJitter, true);
    window.pcData->setCurrentIndex(0);
    ok = Save(window, 0, huntFile) && ok;
  }
  window.btPort->click();
  return ok ? 0 : 1;
}
