#include "CaptureOpener.h"
#include "Dialogs.h"

#include <QProgressDialog>
#include <QTimer>

namespace {
// The dialog's range: per mille of the file's bytes.
constexpr int kProgressRange = 1000;
}  // namespace

TCaptureOpener::TCaptureOpener(TKestruneManager& manager, QWidget* window)
    : QObject(window), FLoader(manager), Window(window), StepTimer(new QTimer(this)) {
  // Not 0: a zero timer that always has work keeps the event dispatcher
  // from ever firing the window's other timers (the progress dialog's too).
  StepTimer->setInterval(1);
  connect(StepTimer, &QTimer::timeout, this, &TCaptureOpener::Step);
}

TCaptureOpener::~TCaptureOpener() = default;

bool TCaptureOpener::Start(const std::string& nativePath, const QString& shownName) {
  if (FActive) return false;
  if (!FLoader.Open(nativePath)) return false;
  FActive = true;
  Dialog = Dialogs::Progress(Window, QStringLiteral("Opening %1...").arg(shownName), kProgressRange);
  Dialog->setValue(0);
  connect(Dialog.get(), &QProgressDialog::canceled, this, &TCaptureOpener::Cancel);
  StepTimer->start();
  return true;
}

void TCaptureOpener::Cancel() {
  if (FActive) End(true);
}

void TCaptureOpener::Step() {
  if (!FActive) return;
  const bool more = FLoader.Step(kStepMs);
  emit Stepped();
  if (!more) {
    End(false);
    return;
  }
  const std::optional<uint64_t> total = FLoader.TotalBytes();
  if (total && *total > 0) {
    const double done = static_cast<double>(FLoader.BytesConsumed()) / static_cast<double>(*total);
    // A modal dialog handles events in setValue once it shows: Cancel may
    // end the load right there.
    Dialog->setValue(static_cast<int>(done * (kProgressRange - 1)));
  }
  if (FActive && ProgressHook) ProgressHook(*Dialog);
}

void TCaptureOpener::End(bool cancelled) {
  FActive = false;
  StepTimer->stop();
  // The dialog goes later: this may run inside its own canceled signal.
  Dialog->hide();
  Dialog.release()->deleteLater();
  emit Finished(cancelled);
}
