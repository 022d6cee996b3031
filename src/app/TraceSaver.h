#pragma once
// Save trace... off the UI thread: the capture is written by a worker of its
// own while the window goes on (no nested event loop); a long save shows a
// progress dialog with Cancel once it has run a while.
//
//   TTraceSaver saver(window);
//   saver.OnFinished = [](const TSaveResult& result) { ... };
//   saver.Start(list, format, fileName, anchor, list.Count() > kLargeTrace);
//
// The list must not be cleared until OnFinished has run (the window holds
// everything that clears it while Active). Frames appended meanwhile are for
// the next save: the save writes what the list held when it began.
//
// Thread safety: UI thread only; the worker reads the list (ItemAt, which any
// thread may while nobody clears it) and hands its progress and result back
// through atomics and one queued call, never waiting for the UI thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "store/KestruneExport.h"

class QProgressDialog;
class QTimer;
class QWidget;
class TKestruneTraceList;

class TTraceSaver : public QObject {
  Q_OBJECT

 public:
  explicit TTraceSaver(QWidget* window);
  // Cancels a save that runs and waits for its worker's end.
  ~TTraceSaver() override;

  // Starts writing to fileName (as typed, with its extension); false while a
  // save runs. With showProgress, a progress dialog offers Cancel.
  bool Start(const TKestruneTraceList& list, TTraceFormat format, const QString& fileName, const TTimeAnchor& anchor,
             bool showProgress);
  bool Active() const { return FActive; }
  // Stops a save that runs; it ends as cancelled, the file as it was.
  void Cancel();

  // The save is over (written, failed or cancelled); runs on the UI thread.
  std::function<void(const TSaveResult& result)> OnFinished;
  // Runs after every update of the progress dialog (tests press Cancel here).
  std::function<void(QProgressDialog& dialog)> ProgressHook;

  // How often the dialog follows the worker.
  static constexpr int kProgressMs = 50;

 private:
  void ShowProgress();
  void Finish();

  QWidget* Window;
  QTimer* ProgressTimer;
  std::unique_ptr<QProgressDialog> Dialog;
  std::thread Worker;
  bool FActive = false;
  // Shared with the worker.
  std::atomic<bool> CancelRequested{false};
  std::atomic<int64_t> Done{0};
  std::atomic<int64_t> Total{0};
  std::mutex ResultLock;
  TSaveResult Result;  // guarded by ResultLock until the worker has ended
};
