/*
 * Runs SaveTrace on a worker thread and reports the outcome back on the UI thread. Start resets
 * the shared atomics, may open a progress dialog that ProgressTimer refreshes through
 * ShowProgress, and launches the worker. The worker's progress callback stores the counts and
 * reports whether to go on; at the end the worker stores the result under ResultLock and queues
 * Finish. Finish joins the worker, closes the dialog, clears FActive and hands the result to
 * OnFinished. The destructor requests a cancel and joins, so the worker cannot outlive the object.
 */
#include "TraceSaver.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QProgressDialog>
#include <QTimer>

#include <string>

#include "Dialogs.h"
#include "NativePath.h"
#include "store/KestruneTrace.h"

namespace {
// The interface name in candump lines: what can-utils calls the first bus.
constexpr char kCandumpInterface[] = "can0";
}  // namespace

TTraceSaver::TTraceSaver(QWidget* window) : QObject(window), Window(window), ProgressTimer(new QTimer(this)) {
  ProgressTimer->setInterval(kProgressMs);
  connect(ProgressTimer, &QTimer::timeout, this, &TTraceSaver::ShowProgress);
}

TTraceSaver::~TTraceSaver() {
  CancelRequested.store(true);
  if (Worker.joinable()) Worker.join();
}

bool TTraceSaver::Start(const TKestruneTraceList& list, TTraceFormat format, const QString& fileName,
                        const TTimeAnchor& anchor, bool showProgress) {
  // FActive is cleared only in Finish, so a second Start is refused until the previous save has
  // been reported.
  if (FActive) return false;
  FActive = true;
  CancelRequested.store(false);
  Done.store(0);
  Total.store(0);
  if (showProgress) {
    Dialog = Dialogs::Progress(Window, QStringLiteral("Saving the trace to %1...").arg(QFileInfo(fileName).fileName()),
                               list.Count());
    connect(Dialog.get(), &QProgressDialog::canceled, this, &TTraceSaver::Cancel);
    ProgressTimer->start();
    Dialog->setValue(0);
  }
  const std::string path = NativePath(fileName);
  // The list is captured by reference and read on the worker, so it must stay alive and uncleared
  // until Finish; path and anchor are captured by value.
  Worker = std::thread([this, &list, format, path, anchor] {
    const TSaveResult result = SaveTrace(list, format, path, anchor, kCandumpInterface, [this](int64_t done, int64_t total) {
      // Relaxed ordering is enough because these counts only feed the dialog's display.
      Total.store(total, std::memory_order_relaxed);
      Done.store(done, std::memory_order_relaxed);
      // Returns false once Cancel or the destructor has set CancelRequested.
      return !CancelRequested.load(std::memory_order_relaxed);
    });
    {
      const std::lock_guard<std::mutex> guard(ResultLock);
      Result = result;
    }
    // The call is queued, so Finish runs on the UI thread; its join then only waits for the
    // worker's lambda to return.
    QMetaObject::invokeMethod(this, &TTraceSaver::Finish, Qt::QueuedConnection);
  });
  return true;
}

void TTraceSaver::Cancel() {
  if (FActive) CancelRequested.store(true);
}

void TTraceSaver::ShowProgress() {
  if (!Dialog) return;
  const auto total = static_cast<int>(Total.load(std::memory_order_relaxed));
  if (total > 0) Dialog->setMaximum(total);
  Dialog->setValue(static_cast<int>(Done.load(std::memory_order_relaxed)));
  if (ProgressHook) ProgressHook(*Dialog);
}

void TTraceSaver::Finish() {
  if (Worker.joinable()) Worker.join();
  ProgressTimer->stop();
  if (Dialog) {
    // The last figures, so that a dialog that showed ends full.
    ShowProgress();
    // Reaching the end must not take back a Cancel pressed at that moment.
    if (Dialog->wasCanceled()) CancelRequested.store(true);
    Dialog.reset();
  }
  TSaveResult result;
  {
    const std::lock_guard<std::mutex> guard(ResultLock);
    result = Result;
  }
  FActive = false;
  if (OnFinished) OnFinished(result);
}
