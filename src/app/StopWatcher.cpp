#include "StopWatcher.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

#include "platform/Signals.h"

TStopWatcher::TStopWatcher(Platform::TStopRequest& request, QWidget& window)
    : Request(request), Window(window) {
  if (Request.Handle() < 0) return;
#ifdef Q_OS_WIN
  // There the handle is an event (set by the console's control handler),
  // which no socket notifier can watch.
  Notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(Request.Handle()), this);
  connect(Notifier, &QWinEventNotifier::activated, this, &TStopWatcher::Activated);
#else
  Notifier = new QSocketNotifier(static_cast<qintptr>(Request.Handle()), QSocketNotifier::Read, this);
  connect(Notifier, &QSocketNotifier::activated, this, &TStopWatcher::Activated);
#endif
}

void TStopWatcher::Activated() {
  if (!Request.Requested()) return;
  Notifier->setEnabled(false);
  // Each modal box runs its own event loop; it ends once the box is gone, and
  // the code that opened it goes on before the window closes.
  for (int guard = 0; guard < 16; ++guard) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == &Window) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    if (QApplication::activeModalWidget() == modal) break;
  }
  Window.close();
}
