#pragma once
// Closes the main window, as its close button does, when the process is asked
// to stop from outside (SIGINT from Ctrl+C in a terminal, SIGTERM from a
// desktop logout or kill), so the window's shutdown saves the settings, stops
// the threads and closes the port. A modal box open at that moment is closed
// first, so nothing waits for a click that will not come.
//
// Watches the request's handle with a QSocketNotifier, which takes a
// descriptor (Linux); where the handle is an event (Windows: the console's
// Ctrl+C, Ctrl+Break and close), with a QWinEventNotifier.
//
// Thread safety: UI thread only; the request is the one made first in main().

#include <QObject>

class QSocketNotifier;
class QWinEventNotifier;
class QWidget;
namespace Platform {
class TStopRequest;
}

class TStopWatcher : public QObject {
  Q_OBJECT

 public:
  TStopWatcher(Platform::TStopRequest& request, QWidget& window);

 private:
  void Activated();
  Platform::TStopRequest& Request;
  QWidget& Window;
#ifdef Q_OS_WIN
  QWinEventNotifier* Notifier = nullptr;
#else
  QSocketNotifier* Notifier = nullptr;
#endif
};
