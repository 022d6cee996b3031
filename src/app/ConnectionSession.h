#pragma once
// The window's connection session: the one owner of the connection's life.
// OPEN, CLOSE, rate changes, bit-rate detection and reconnection are jobs on
// the session's own worker (TSessionWorker), so the window never waits for the
// adapter; the session announces what happened by signals on the UI thread
// and keeps what the user sees of the line: the status bar's line field
// ("Receiving", "No traffic for N s", "Line lost: PORT at HH:MM:SS"), the
// rate and detection notes, the Detect button's text, and the log page's
// lines of losses, reconnections, rates and detections.
//
//   TConnectionSession session(manager, settings, *statusBar, *btDetect, window);
//   OPEN:                       session.Open(port);
//   on PortOpened:              clear the trace and table, then session.Start();
//   on StateChanged(Open):      hook the table
//   CLOSE:                      session.Close();
//   the rate box:               session.ChangeRate(rate);
//   Detect:                     session.DetectClick();
//   the window's 100 ms timer:  session.Poll();
//   a port monitor's change:    session.PortsChanged();
//
// Thread safety: UI thread only. The worker reaches it only through a queued
// call (its news), never waiting for it; everything here returns at once.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "connection/SessionWorker.h"

class QPushButton;
class TKestruneManager;
class TStatusBar;
struct TCanSettings;

class TConnectionSession : public QObject {
  Q_OBJECT

 public:
  TConnectionSession(TKestruneManager& manager, TCanSettings& settings, TStatusBar& statusBar, QPushButton& detectButton,
                     QObject* parent = nullptr);
  ~TConnectionSession() override;

  // The jobs. Open takes a port name the window has checked.
  void Open(const QString& port);
  void Start();
  void Close();
  // Closes a running connection and ends the worker now (the window's end).
  void Shutdown();
  // The rate box changed: while Open the adapter is told at once.
  void ChangeRate(int32_t rate);
  // The Detect button: starts a detection, or cancels the one that runs.
  void DetectClick();
  void SetReconnect(bool on);
  bool Reconnect() const { return FReconnect; }
  void PortsChanged();
  // The line's status field, on the window's timer.
  void Poll();

  // The state as last announced.
  TSessionState State() const { return FState; }
  // From OPEN until CLOSE, lost or not: the window counts as connected.
  bool Connected() const { return FState != TSessionState::Closed; }
  // The adapter runs: Open, and not lost.
  bool Running() const { return FState == TSessionState::Open; }
  // A job that OPEN/CLOSE must wait for runs (the button shows it, disabled).
  bool Busy() const { return FState == TSessionState::Opening || FState == TSessionState::Closing; }
  bool Lost() const { return FState == TSessionState::Lost || FState == TSessionState::Reconnecting; }
  bool Waiting() const { return Lost() && FReconnect; }
  bool Detecting() const { return FDetecting; }
  // The rate the adapter was last set to (at OPEN, by a change it
  // acknowledged, a detection or a reconnection).
  int32_t RateInUse() const { return FRateInUse; }
  // Reconnections and tries since OPEN, for the tests and the measuring tools.
  int Reconnections() const { return FReconnections; }
  int Tries() const { return FTries; }

 signals:
  void StateChanged(TSessionState state);
  // The port is open and no reader runs yet: the window prepares its stores
  // and calls Start.
  void PortOpened();
  // Why OPEN failed, for the error box.
  void Error(const QString& text);
  // A line for the log page, after what the connection logged so far.
  void LogLine(const QString& line);
  // The adapter runs at this rate now.
  void RateInUseChanged(int32_t rate);
  // A change went unanswered: the rate box goes back to this rate.
  void RateRestored(int32_t rate);
  // A detection found this rate; the adapter runs at it.
  void RateDetected(int32_t rate);
  void DetectingChanged(bool detecting);
  void LineLost();
  void Reconnected();

 private:
  void TakeNews();
  void Handle(const TSessionEvent& event);
  void RateResult(int32_t rate, bool acknowledged);
  void DetectResult(const TDetectResult& result);
  void SetDetecting(bool detecting);
  void ShowLine(const QString& text, const QString& toolTip = QString());
  void SetRateInUse(int32_t rate);

  TCanSettings& Settings;
  TStatusBar& StatusBar;
  QPushButton& DetectButton;
  std::unique_ptr<TSessionWorker> Worker;
  TSessionState FState = TSessionState::Closed;
  QString FPort;
  bool FReconnect = true;
  bool FDetecting = false;
  bool FShutDown = false;
  // CLOSE was pressed since the last OPEN: the abandoned job's failure is no
  // news to the user who abandoned it.
  bool FCloseAsked = false;
  int32_t FRateInUse = 0;
  // A change while connected that went unanswered sends the rate in use
  // again; its outcome is only logged.
  bool FRestoringRate = false;
  int FReconnections = 0;
  int FTries = 0;
  QString FLostText;
  QString FProgressText;
};
