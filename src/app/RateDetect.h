#pragma once
// The Detect button beside the Rate box: runs the connection's bit-rate
// detection on the open port, shows its progress as a status note
// ("Detecting bit rate: 250000 (2 of 15)"), turns into "Cancel" while it
// runs, and reports what it found. The adapter goes on receiving at the rate
// found; when detection is cancelled or finds nothing the connection has set
// the adapter back to the rate it was at, so no wrong rate is left behind.
//
//   TRateDetect detect(connection, *statusBar, *button, window);
//   detect.OnFound = [](int32_t rate) { ...select it, remember it };
//   on the window's 100 ms timer: detect.Poll();
//   CLOSE or a lost line:         detect.Stopped();
//
// Thread safety: UI thread only. Poll reads the progress and takes the
// result the task thread left; nothing here waits for a worker.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QPushButton;
class TKestruneManager;
class TStatusBar;

class TRateDetect : public QObject {
  Q_OBJECT

 public:
  TRateDetect(TKestruneManager& connection, TStatusBar& statusBar, QPushButton& button, QObject* parent = nullptr);

  // The button: starts a detection, or cancels the one that runs.
  void Click();
  void Poll();
  // The connection ended or its line was lost: a detection that ran has no
  // result to wait for (a lost line's is taken by the next Poll, if any).
  void Stopped();
  bool Running() const { return FRunning; }

  // A rate was found; the adapter runs at it now.
  std::function<void(int32_t rate)> OnFound;
  // Each line for the log page.
  std::function<void(const QString& line)> OnLog;
  // Running changed (the window enables or disables what must wait).
  std::function<void()> OnRunningChanged;

 private:
  void SetRunning(bool running);

  TKestruneManager& Connection;
  TStatusBar& StatusBar;
  QPushButton& Button;
  bool FRunning = false;
  QString FProgressText;
};
