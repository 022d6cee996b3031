#pragma once
// Opening a capture file in the window: runs a TCaptureLoader in steps from
// the event loop (each step a small fraction of a second, so the window
// repaints and answers between steps) and shows a progress dialog with Cancel
// once an open takes a while.
//
// The window clears the stores and hooks the frame table first, calls Start,
// shows what each step brought on Stepped, and takes the outcome on Finished.
//
// Thread safety: UI thread only; the loader runs there too.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "capture/CaptureLoader.h"

class QProgressDialog;
class QTimer;
class QWidget;
class TKestruneManager;

class TCaptureOpener : public QObject {
  Q_OBJECT

 public:
  TCaptureOpener(TKestruneManager& manager, QWidget* window);
  ~TCaptureOpener() override;

  // Starts loading the file (its name in the platform's encoding as the
  // core takes it, and as shown to the user); false, with Loader().Error(),
  // when it cannot be opened. Nothing happens while a load runs.
  bool Start(const std::string& nativePath, const QString& shownName);
  // Stops a load that runs; Finished follows with cancelled true.
  void Cancel();
  bool Active() const { return FActive; }
  const TCaptureLoader& Loader() const { return FLoader; }

  // Runs after every update of the progress dialog (tests press Cancel here).
  std::function<void(QProgressDialog& dialog)> ProgressHook;

  // Time the loader gets per step; the event loop runs between steps.
  static constexpr int kStepMs = 25;
  // The dialog shows only for an open that takes longer than this.
  static constexpr int kProgressShowMs = 500;

 signals:
  // A step put frames into the stores.
  void Stepped();
  // The load has ended: at the file's end or after an error (Loader().Error()
  // says which), or cancelled.
  void Finished(bool cancelled);

 private:
  void Step();
  void End(bool cancelled);

  TCaptureLoader FLoader;
  QWidget* Window;
  QTimer* StepTimer;
  std::unique_ptr<QProgressDialog> Dialog;
  bool FActive = false;
};
