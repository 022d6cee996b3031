// KestruneCanMonitor: the window program.

#include <QApplication>

#include "AppIcon.h"
#include "Main.h"
#include "StopWatcher.h"
#include "platform/Signals.h"

int main(int argc, char* argv[]) {
  // Before Qt starts threads of its own, which inherit the blocked signals.
  Platform::TStopRequest stopRequest;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KestruneCanMonitor"));
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrune-can-monitor"));
  QApplication::setWindowIcon(AppIcon());

  TfmMain fmMain;
  fmMain.show();
#ifdef Q_OS_WIN
  // At a logoff or shutdown Windows ends the process once it has answered
  // WM_ENDSESSION, so main() never reaches the window's destructor: the
  // shutdown (the settings saved, the port closed) runs when Qt announces
  // the end instead.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &fmMain, &TfmMain::Shutdown);
#endif
  // Declared after the window, so it is gone before the window's shutdown runs.
  TStopWatcher stopWatcher(stopRequest, fmMain);
  return app.exec();
}
