/*
 * Drives the Detect button. Click starts or cancels the connection's detection, Poll (on a timer)
 * shows progress and takes the result, and Stopped ends a run when the connection closes. FRunning
 * gates Poll and Stopped. SetRunning keeps the button text, the tooltip and OnRunningChanged in
 * step with it.
 */
#include "RateDetect.h"

#include <QPushButton>

#include "StatusBar.h"
#include "connection/KestruneManager.h"

TRateDetect::TRateDetect(TKestruneManager& connection, TStatusBar& statusBar, QPushButton& button, QObject* parent)
    : QObject(parent), Connection(connection), StatusBar(statusBar), Button(button) {}

void TRateDetect::Click() {
  // While a run is active, a click only asks for cancellation. Running stays true until Poll takes
  // the cancelled result.
  if (FRunning) {
    Connection.CancelDetection();
    StatusBar.Note(QStringLiteral("Cancelling the bit rate detection..."));
    return;
  }
  // When the connection refuses to start, nothing changes: the button stays "Detect".
  if (!Connection.StartDetection()) return;
  // Cleared so that the first progress note of this run is shown even if it matches the last note
  // of an earlier run.
  FProgressText.clear();
  SetRunning(true);
  StatusBar.Note(QStringLiteral("Detecting bit rate..."));
}

void TRateDetect::Poll() {
  if (!FRunning) return;
  TDetectResult result;
  if (!Connection.TakeDetectionResult(result)) {
    const TDetectProgress progress = Connection.DetectionProgress();
    // Until the first try is reported, the "Detecting bit rate..." note stays.
    if (progress.Try == 0) return;
    const QString text =
        QStringLiteral("Detecting bit rate: %1 (%2 of %3)").arg(progress.Rate).arg(progress.Try).arg(progress.Total);
    // A note is shown anew only when it changes, so it never flickers.
    if (text != FProgressText) {
      FProgressText = text;
      StatusBar.Note(text);
    }
    return;
  }
  SetRunning(false);
  if (result.Rate) {
    const QString line = QStringLiteral("Detected bit rate: %1").arg(*result.Rate);
    StatusBar.Note(line);
    if (OnLog) OnLog(line);
    if (OnFound) OnFound(*result.Rate);
    return;
  }
  QString text;
  if (result.LineLost)
    text = QStringLiteral("Bit rate detection ended: the line was lost");
  else if (result.Cancelled)
    text = QStringLiteral("Bit rate detection cancelled");
  else
    text = QStringLiteral("No traffic at any bit rate");
  // Unless the line was lost, a failed restore of the prior rate is appended. For example: "Bit
  // rate detection cancelled; the adapter did not acknowledge the bit rate 500000 set back".
  if (!result.LineLost && !result.Restored)
    text += QStringLiteral("; the adapter did not acknowledge the bit rate %1 set back").arg(result.PriorRate);
  StatusBar.Note(text);
  if (OnLog) OnLog(text);
}

void TRateDetect::Stopped() {
  if (!FRunning) return;
  SetRunning(false);
  if (OnLog) OnLog(QStringLiteral("Bit rate detection ended"));
}

void TRateDetect::SetRunning(bool running) {
  FRunning = running;
  Button.setText(running ? QStringLiteral("Cancel") : QStringLiteral("Detect"));
  Button.setToolTip(running ? QStringLiteral("Stop the detection and go back to the rate selected before (Ctrl+D)")
                            : QStringLiteral("Find the bus's bit rate on the open port (Ctrl+D)"));
  if (OnRunningChanged) OnRunningChanged();
}
