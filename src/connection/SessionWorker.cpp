/*
 * Runs one connection's session on a thread of its own. Calls from any thread only queue a job;
 * the loop runs every queued job in order and then polls the manager: for rate and detection
 * results and the line's state while Open, and for reconnect tries through TRetryPolicy while
 * Lost. Every outcome becomes a TSessionEvent queued under Lock, and OnNews runs after each one.
 * Callers drain the events with TakeEvents and read the state, line and try count through locked
 * getters. FState is written only on this thread, so the loop reads it without the lock.
 */
#include "connection/SessionWorker.h"

#include <algorithm>
#include <utility>

#include "connection/KestruneManager.h"
#include "platform/Tick.h"

class TSessionWorker::TThreadRun : public Platform::TThread {
 public:
  // Runs Owner.Run on its own thread. Owner must outlive the thread, and the destructor ensures
  // this by releasing the thread first.
  explicit TThreadRun(TSessionWorker& owner) : Owner(owner) {}

 protected:
  void Execute() override { Owner.Run(); }

 private:
  TSessionWorker& Owner;
};

const char* SessionStateName(TSessionState state) {
  switch (state) {
    case TSessionState::Closed:
      return "Closed";
    case TSessionState::Opening:
      return "Opening";
    case TSessionState::Open:
      return "Open";
    case TSessionState::Lost:
      return "Lost";
    case TSessionState::Reconnecting:
      return "Reconnecting";
    case TSessionState::Closing:
      return "Closing";
  }
  // Reached only for a value outside the enum.
  return "?";
}

TSessionWorker::TSessionWorker(TKestruneManager& manager) : Manager(manager), Thread(new TThreadRun(*this)) {
  // The loop starts at once; with no jobs queued it sleeps on Work.
  Thread->Resume();
}

TSessionWorker::~TSessionWorker() {
  // Close is queued before the stop flag. Run takes every queued job before it checks
  // StopRequested, so the port is closed before the loop ends.
  Close();
  StopRequested.Set();
  Work.Set();
  Thread.reset();  // waits for the close job and the end of the loop
}

// None of these waits: each queues a job and wakes the loop. Fields that a kind does not use stay
// empty, zero or false.
void TSessionWorker::Open(const std::string& port) { Post({TJobKind::Open, port, 0, false}); }
void TSessionWorker::Start() { Post({TJobKind::Start, {}, 0, false}); }
void TSessionWorker::Close() { Post({TJobKind::Close, {}, 0, false}); }
void TSessionWorker::RequestRate(int32_t rate) { Post({TJobKind::Rate, {}, rate, false}); }
void TSessionWorker::StartDetection() { Post({TJobKind::Detect, {}, 0, false}); }
void TSessionWorker::CancelDetection() { Post({TJobKind::CancelDetect, {}, 0, false}); }
void TSessionWorker::SetReconnect(bool on) { Post({TJobKind::Reconnect, {}, 0, on}); }
void TSessionWorker::PortsChanged() { Post({TJobKind::PortsChanged, {}, 0, false}); }

TSessionState TSessionWorker::State() const {
  const std::lock_guard<std::mutex> guard(Lock);
  return FState;
}

TLineStatus TSessionWorker::Line() const {
  const std::lock_guard<std::mutex> guard(Lock);
  return FLine;
}

int TSessionWorker::Tries() const {
  const std::lock_guard<std::mutex> guard(Lock);
  return FTries;
}

std::vector<TSessionEvent> TSessionWorker::TakeEvents() {
  std::vector<TSessionEvent> taken;
  const std::lock_guard<std::mutex> guard(Lock);
  // Swapping hands over all queued events in the order they were emitted and leaves the queue
  // empty.
  taken.swap(Events);
  return taken;
}

void TSessionWorker::Post(TJob job) {
  {
    const std::lock_guard<std::mutex> guard(Lock);
    Jobs.push_back(std::move(job));
  }
  // Set after the job is queued, so a loop woken by it finds the job.
  Work.Set();
}

void TSessionWorker::Run() {
  for (;;) {
    std::optional<TJob> job;
    {
      const std::lock_guard<std::mutex> guard(Lock);
      if (!Jobs.empty()) {
        job = std::move(Jobs.front());
        Jobs.pop_front();
      }
    }
    if (job) {
      RunJob(*job);
      continue;  // the jobs first, in order
    }
    // Reached only when the queue is empty, so a stop never drops a posted job.
    if (StopRequested.IsSet()) return;
    Poll();
    uint32_t waitMs = 0;
    switch (FState) {
      case TSessionState::Open:
        waitMs = kPollMs;
        break;
      case TSessionState::Lost:
        // Example: a try due in 1500 ms gives a 1500 ms sleep. A due try has already run in Poll
        // and moved the due tick forward, so a zero wait only follows a change of state.
        waitMs = Retry.Waiting() ? static_cast<uint32_t>(std::min<int>(Retry.MsUntilTry(Platform::GetTickCount()), 60000))
                                 : 60000;
        break;
      default:
        waitMs = 60000;  // nothing to look at until a job comes
        break;
    }
    // A Post sets Work, which is how a new job cuts this wait short.
    if (waitMs > 0) Work.WaitFor(waitMs);
  }
}

void TSessionWorker::RunJob(const TJob& job) {
  switch (job.Kind) {
    case TJobKind::Open:
      // An Open is taken only from Closed; otherwise it is dropped without an event.
      if (FState != TSessionState::Closed) return;
      {
        const std::lock_guard<std::mutex> guard(Lock);
        // Locked because Tries may be read from another thread.
        FTries = 0;
      }
      SetState(TSessionState::Opening);
      if (!Manager.OpenPort(job.Port)) {
        TSessionEvent error;
        error.Kind = TSessionEvent::TKind::Error;
        error.Text = Manager.LastError();
        Emit(std::move(error));
        SetState(TSessionState::Closed);
        return;
      }
      // The state stays Opening, so a Start job can follow.
      Emit(TSessionEvent::TKind::PortOpened);
      return;
    case TJobKind::Start:
      if (FState != TSessionState::Opening || !Manager.IsOpen()) return;
      if (!Manager.Start()) {
        // The adapter is stopped and the port closed so that the session ends fully Closed.
        Manager.Stop();
        Manager.ClosePort();
        TSessionEvent error;
        error.Kind = TSessionEvent::TKind::Error;
        error.Text = "Adapter initialization failed";
        Emit(std::move(error));
        SetState(TSessionState::Closed);
        return;
      }
      FDetecting = false;
      SetState(TSessionState::Open);
      return;
    case TJobKind::Close:
      // Any state other than Closed can be closed, Lost included. Retry.End stops further
      // reconnect tries.
      if (FState == TSessionState::Closed) return;
      SetState(TSessionState::Closing);
      Retry.End();
      if (FDetecting) {
        // A detection that a Stop ends leaves no result.
        FDetecting = false;
        Emit(TSessionEvent::TKind::DetectEnded);
      }
      Manager.Stop();
      Manager.ClosePort();
      SetState(TSessionState::Closed);
      return;
    case TJobKind::Rate:
      // Outside Open the request is dropped. Its result arrives later through Poll.
      if (FState == TSessionState::Open) Manager.RequestRate(job.Rate);
      return;
    case TJobKind::Detect: {
      TSessionEvent started;
      started.Kind = TSessionEvent::TKind::DetectStarted;
      // Acknowledged is true only when the session is Open, no detection is tracked and the
      // manager accepted. The event goes out either way, so a refusal is reported.
      started.Acknowledged = FState == TSessionState::Open && !FDetecting && Manager.StartDetection();
      if (started.Acknowledged) {
        FDetecting = true;
        // Cleared so that the first progress report differs and gets emitted.
        FLastProgress = {};
      }
      Emit(std::move(started));
      return;
    }
    case TJobKind::CancelDetect:
      // Only forwarded; the detection's end still arrives as a result through Poll.
      if (FDetecting) Manager.CancelDetection();
      return;
    case TJobKind::Reconnect:
      // Stored even when not Lost; it then decides at the next loss whether retries begin.
      FReconnect = job.On;
      if (FState != TSessionState::Lost) return;
      if (FReconnect)
        Retry.Begin(Platform::GetTickCount());
      else
        Retry.End();
      return;
    case TJobKind::PortsChanged:
      // Moves the next try only while Retry is waiting, which is only between a loss and a
      // reconnect.
      Retry.DeviceEvent(Platform::GetTickCount());
      return;
  }
}

void TSessionWorker::Poll() {
  // While Lost, Poll only drives reconnect tries.
  if (FState == TSessionState::Lost) {
    if (Retry.Due(Platform::GetTickCount())) TryReconnect();
    return;
  }
  if (FState != TSessionState::Open) return;

  int32_t rate = 0;
  bool acknowledged = false;
  while (Manager.TakeRateResult(rate, acknowledged)) {
    TSessionEvent result;
    result.Kind = TSessionEvent::TKind::RateResult;
    result.Rate = rate;
    result.Acknowledged = acknowledged;
    Emit(std::move(result));
  }
  if (FDetecting) {
    TDetectResult detected;
    if (Manager.TakeDetectionResult(detected)) {
      FDetecting = false;
      TSessionEvent result;
      result.Kind = TSessionEvent::TKind::DetectResult;
      result.Detect = detected;
      Emit(std::move(result));
    } else {
      const TDetectProgress progress = Manager.DetectionProgress();
      // Progress is emitted only when the try or the rate changed, so polls without a change stay
      // quiet.
      if (progress.Try != FLastProgress.Try || progress.Rate != FLastProgress.Rate) {
        FLastProgress = progress;
        TSessionEvent news;
        news.Kind = TSessionEvent::TKind::DetectProgress;
        news.Progress = progress;
        Emit(std::move(news));
      }
    }
  }

  const TLineStatus line = Manager.LineState();
  {
    const std::lock_guard<std::mutex> guard(Lock);
    // Cached under the lock for Line().
    FLine = line;
  }
  if (line.State != TLineState::Lost) return;
  // The task thread ends a detection on the loss, with a result when it got
  // that far (told before the loss); without one it just ended (told after).
  bool detectionEnded = false;
  if (FDetecting) {
    FDetecting = false;
    TSessionEvent result;
    result.Kind = TSessionEvent::TKind::DetectResult;
    if (Manager.TakeDetectionResult(result.Detect))
      Emit(std::move(result));
    else
      detectionEnded = true;
  }
  TSessionEvent lost;
  lost.Kind = TSessionEvent::TKind::Lost;
  lost.Tick = line.Tick;
  Emit(std::move(lost));
  if (detectionEnded) Emit(TSessionEvent::TKind::DetectEnded);
  // Without FReconnect the session stays Lost until a Close, or until SetReconnect(true) begins
  // the tries.
  SetState(TSessionState::Lost);
  if (FReconnect) Retry.Begin(Platform::GetTickCount());
}

void TSessionWorker::TryReconnect() {
  // FTries counts the tries since the last Open.
  SetState(TSessionState::Reconnecting);
  {
    const std::lock_guard<std::mutex> guard(Lock);
    ++FTries;
  }
  const TRetryOutcome outcome = Manager.TryReconnect();
  // Called first so the next due tick reflects this outcome. Example: a second NoAnswer in a row
  // schedules the next try 2000 ms later.
  Retry.Tried(outcome, Platform::GetTickCount());
  if (outcome == TRetryOutcome::Connected) {
    Emit(TSessionEvent::TKind::Reconnected);
    // FDetecting was already cleared at the loss.
    SetState(TSessionState::Open);
    return;
  }
  TSessionEvent failed;
  failed.Kind = TSessionEvent::TKind::TryFailed;
  failed.Outcome = outcome;
  Emit(std::move(failed));
  SetState(TSessionState::Lost);
}

void TSessionWorker::SetState(TSessionState state) {
  TSessionEvent event;
  event.Kind = TSessionEvent::TKind::State;
  event.State = state;
  {
    const std::lock_guard<std::mutex> guard(Lock);
    FState = state;
    // Closed and Opening reset the cached line to its default, Closed with tick 0.
    if (state == TSessionState::Closed || state == TSessionState::Opening) FLine = {};
    Events.push_back(std::move(event));
  }
  // Called after the lock is released, so a handler may call TakeEvents or State without blocking
  // on the non-recursive mutex.
  if (OnNews) OnNews();
}

void TSessionWorker::Emit(TSessionEvent event) {
  {
    const std::lock_guard<std::mutex> guard(Lock);
    Events.push_back(std::move(event));
  }
  if (OnNews) OnNews();
}

void TSessionWorker::Emit(TSessionEvent::TKind kind) {
  TSessionEvent event;
  event.Kind = kind;
  Emit(std::move(event));
}
