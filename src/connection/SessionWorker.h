#pragma once
// The connection's life, off the owner's thread: one worker thread of its own
// runs every job that may wait for the adapter (opening the port, the
// handshake, stopping the workers, reconnection tries), keeps the session's
// explicit state and reports what happened as events the owner takes.
//
//   TSessionWorker session(manager);            // borrows the manager, which it drives from now on
//   session.OnNews = [] { ...wake the owner };  // worker thread, never blocks
//   session.Open("/dev/ttyUSB0");               // Closed -> Opening
//   owner, on PortOpened: clears its stores, then session.Start();
//                                               // Opening -> Open, or an Error and Closed
//   session.Close();                            // any state -> Closing -> Closed
//   owner, whenever woken: for (TSessionEvent& e : session.TakeEvents()) ...
//
// States and their order:
//
//   Closed --Open--> Opening --Start, answered--> Open --line lost--> Lost
//                       |  \--port not opened, adapter mute--> Closed
//   Lost --try due (Reconnect on)--> Reconnecting --answered--> Open
//                                               \--not yet--> Lost
//   any but Closed --Close--> Closing --> Closed
//
// Jobs run one at a time in the order asked. A Close asked for while a job
// runs takes effect when that job is over (a handshake takes a second at
// most); a job that comes when its state has passed is ignored (a Start after
// a Close). Every state change is one event, in order.
//
// Reconnection: with Reconnect on (the default), a lost line is tried at once,
// at each PortsChanged and as TRetryPolicy says; a try runs on the worker.
//
// Threads: every public operation may be called from any thread and returns at
// once; none waits for the adapter. OnNews runs on the worker thread after
// events were queued and must not block or call back into the session. The
// manager belongs to the worker from construction to destruction, except
// what it promises to any thread (the stores, Stats, LinkStats, IsOpen) and
// what the owner may do while the state is Closed (a capture file's frames:
// BeginLoad, LoadFrame, EndLoad, SetTimeAnchor, and clearing the stores). The
// owner clears and hooks its stores between PortOpened and Start, while no
// reader runs. The destructor closes a running connection and ends the worker
// (waiting for a running job, a second at most).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/LineState.h"
#include "connection/RateDetection.h"
#include "connection/RetryPolicy.h"
#include "platform/Event.h"
#include "platform/StopSignal.h"
#include "platform/Thread.h"

class TKestruneManager;

enum class TSessionState { Closed, Opening, Open, Lost, Reconnecting, Closing };

// "Closed", "Opening", ...
const char* SessionStateName(TSessionState state);

struct TSessionEvent {
  enum class TKind {
    State,           // State: the new state
    PortOpened,      // the port of Open is open: the owner prepares its stores and calls Start
    Error,           // Text: why Open failed (the manager's LastError, or "Adapter initialization failed")
    Lost,            // Tick: when the line was found lost
    TryFailed,       // Outcome: a reconnection try that did not connect
    Reconnected,     // the connection runs again (State Open follows)
    RateResult,      // Rate, Acknowledged: a set-rate command's outcome while connected
    DetectStarted,   // Acknowledged: whether the detection started
    DetectProgress,  // Progress
    DetectResult,    // Detect
    DetectEnded,     // a detection ended without a result: CLOSE, or the line lost first
  };
  TKind Kind = TKind::State;
  TSessionState State = TSessionState::Closed;
  std::string Text;
  uint32_t Tick = 0;
  TRetryOutcome Outcome = TRetryOutcome::PortMissing;
  int32_t Rate = 0;
  bool Acknowledged = false;
  TDetectProgress Progress;
  TDetectResult Detect;
};

class TSessionWorker {
 public:
  explicit TSessionWorker(TKestruneManager& manager);
  ~TSessionWorker();
  TSessionWorker(const TSessionWorker&) = delete;
  TSessionWorker& operator=(const TSessionWorker&) = delete;

  // The jobs. Each is ignored where the state does not allow it (Open only
  // while Closed, Start only after PortOpened, the rate and detection only
  // while Open).
  void Open(const std::string& port);
  void Start();
  void Close();
  void RequestRate(int32_t rate);
  void StartDetection();
  void CancelDetection();
  // Reconnect on a lost line; switched on while Lost, a try comes at once.
  void SetReconnect(bool on);
  // A serial port came or went: while waiting for a lost port, try now.
  void PortsChanged();

  // The state as of the last event queued (any thread).
  TSessionState State() const;
  // The line as the worker saw it last (every kPollMs while Open; Lost from
  // the loss until a reconnection; Closed while no connection runs).
  TLineStatus Line() const;
  // Reconnection tries since the last Open, for tests and measuring tools.
  int Tries() const;

  // The events queued since the last call, oldest first.
  std::vector<TSessionEvent> TakeEvents();
  // Set before the first job; runs on the worker thread.
  std::function<void()> OnNews;

  // How often the worker looks at the line and the task thread's results
  // while connected.
  static constexpr uint32_t kPollMs = 50;

 private:
  class TThreadRun;
  enum class TJobKind { Open, Start, Close, Rate, Detect, CancelDetect, Reconnect, PortsChanged };
  struct TJob {
    TJobKind Kind;
    std::string Port;
    int32_t Rate = 0;
    bool On = false;
  };

  void Post(TJob job);
  void Run();  // the worker thread
  void RunJob(const TJob& job);
  void Poll();
  void TryReconnect();
  void SetState(TSessionState state);
  void Emit(TSessionEvent event);
  void Emit(TSessionEvent::TKind kind);

  TKestruneManager& Manager;
  // Guards the jobs, the events, the state as others see it and the tries.
  mutable std::mutex Lock;
  std::deque<TJob> Jobs;
  std::vector<TSessionEvent> Events;
  TSessionState FState = TSessionState::Closed;  // as the worker set it last
  int FTries = 0;
  TLineStatus FLine;
  Platform::TEvent Work;  // set by each job posted and by the stop request
  Platform::TStopSignal StopRequested;
  // The worker's own.
  TRetryPolicy Retry;
  bool FReconnect = true;
  bool FDetecting = false;
  TDetectProgress FLastProgress;
  Platform::TThreadPtr<TThreadRun> Thread;
};
