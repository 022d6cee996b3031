/*
 * Runs a recording on a worker thread. Start opens a TRotatingCapture, claims the trace list for
 * following and launches Run; Stop sets StopRequested under the lock, wakes and joins the thread,
 * then releases list and file. Run wakes every kWriteMs, sends each newly followed entry through
 * Record and the trigger to the file, then flushes or syncs. Counts go out through atomics, the
 * file name and error through the lock.
 */
#include "record/TraceRecorder.h"

#include <chrono>

#include "platform/Tick.h"

TTraceRecorder::~TTraceRecorder() { Stop(); }

bool TTraceRecorder::Start(TKestruneTraceList& list, TTraceFormat format, const std::string& path,
                           const TTimeAnchor& anchor, std::string_view interfaceName, int32_t fromEntry,
                           const TRecordOptions& options) {
  // A running recording ends first, so one recorder can be started again; no thread touches the
  // fields reset below.
  Stop();
  FPath = path;
  FError.clear();
  FFailed = false;
  FFinished = false;
  // False only for a triggered recording with a start filter, until the trigger fires.
  FStarted = !(options.Triggered && options.Trigger.StartOn);
  FBytes = 0;
  FFrames = 0;
  FParts = 1;
  StopRequested = false;
  const std::string where = "\"" + path + "\"";
  if (format == TTraceFormat::Trace) {
    FError = "Cannot record to " + where + ": the trace format is no capture format.";
    return false;
  }
  File = std::make_unique<TRotatingCapture>(format, options.Rotation, std::string(interfaceName), anchor);
  std::string error;
  if (!File->Open(path, error)) {
    File.reset();
    FError = error;
    return false;
  }
  if (!list.StartFollowing(fromEntry)) {
    // The file just opened is closed before it is dropped.
    File->Close(error);
    File.reset();
    FError = "Cannot record to " + where + ": another recording follows the trace.";
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    FCurrentFile = File->CurrentFile();
  }
  List = &list;
  Options = options;
  Anchor = anchor;
  Clock = TTraceClock(anchor);
  Trigger = options.Triggered ? std::make_unique<TCaptureTrigger>(options.Trigger) : nullptr;
  Pending.clear();
  Pending.reserve(1024);
  // The thread starts last, once every member it reads is set.
  Worker = std::thread(&TTraceRecorder::Run, this);
  return true;
}

bool TTraceRecorder::Stop() {
  // List is set only while a worker runs, so it tells whether there is a thread to join.
  if (List == nullptr) return true;
  {
    std::lock_guard<std::mutex> guard(Lock);
    StopRequested = true;
  }
  Wake.notify_one();
  Worker.join();
  List->StopFollowing();
  List = nullptr;
  File.reset();
  Trigger.reset();
  return !FFailed;
}

TTraceRecorder::TStatus TTraceRecorder::Status() const {
  TStatus status;
  status.Recording = List != nullptr;
  status.Failed = FFailed;
  status.Finished = FFinished;
  status.Started = FStarted;
  status.Bytes = FBytes;
  status.Frames = FFrames;
  status.Parts = FParts;
  return status;
}

std::string TTraceRecorder::Error() const {
  std::lock_guard<std::mutex> guard(Lock);
  return FError;
}

std::string TTraceRecorder::CurrentFile() const {
  std::lock_guard<std::mutex> guard(Lock);
  // Before a name is published, the path as given.
  return FCurrentFile.empty() ? FPath : FCurrentFile;
}

void TTraceRecorder::Fail(const std::string& sentence) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    FError = sentence + " The recording has stopped.";
  }
  FFailed = true;
  std::string ignored;
  // Any error from this close is dropped; the sentence above is the one reported.
  File->Close(ignored);
}

void TTraceRecorder::Published() {
  FBytes = File->CurrentBytes();
  // Only this thread changes the name, so it compares without the lock; a
  // new name comes with a cut only (one allocation per file, not per frame).
  if (FCurrentFile != File->CurrentFile()) {
    std::lock_guard<std::mutex> guard(Lock);
    FCurrentFile = File->CurrentFile();
  }
  FParts = File->FilesBegun();
}

bool TTraceRecorder::Write(const TCanFrame& frame, int64_t wallMicros) {
  std::string error;
  if (!File->Frame(frame, wallMicros, error)) {
    Fail(error);
    return false;
  }
  ++FFrames;
  return true;
}

bool TTraceRecorder::Record(const TKestruneTraceItem& item) {
  // Wall time in µs: the entry's stamp through the clock plus its sub-millisecond part.
  const int64_t micros = Clock.WallMicros(item.TimeStamp()) + item.SubMillis();
  if (!Trigger) return Write(item.Frame(), micros);
  // After the trigger's window has closed, entries are followed and dropped.
  if (Trigger->Finished()) return true;
  Pending.clear();
  Trigger->Frame(item.Frame(), micros, Pending);
  if (!FStarted && Trigger->Started()) FStarted = true;
  for (const TTimedFrame& timed : Pending)
    if (!Write(timed.Frame, timed.Micros)) return false;
  return true;
}

void TTraceRecorder::Run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastSync = Clock::now();
  std::string error;
  for (;;) {
    bool stopping;
    {
      std::unique_lock<std::mutex> lock(Lock);
      // Returns after kWriteMs or as soon as Stop sets the flag; reading it under the lock means
      // no request is missed.
      Wake.wait_for(lock, std::chrono::milliseconds(kWriteMs), [this] { return StopRequested; });
      stopping = StopRequested;
    }
    // Everything appended by now; after a stop request, everything appended
    // before it.
    int32_t count = 0;
    // Follow hands out runs of consecutive entries until none is left; a failed write ends the
    // thread.
    while (const TKestruneTraceItem* run = List->Follow(count)) {
      for (int32_t i = 0; i < count; ++i)
        if (!Record(run[i])) return;
    }
    // Time passes without frames too: the window after a stop closes.
    if (Trigger) Trigger->Tick(TickToWallMicros(Anchor, Platform::GetTickCount()));
    const bool finished = Trigger && Trigger->Finished();
    // Close writes the file's ending; Published then reports its final size and name.
    if (stopping || finished) {
      const bool closed = File->Close(error);
      Published();
      if (!closed) {
        Fail(error);
        return;
      }
      FFinished = finished;
      return;
    }
    const Clock::time_point now = Clock::now();
    // Every round flushes; a sync comes once kSyncMs has passed, with 200 ms rounds about every
    // fourth round.
    const bool sync = now - lastSync >= std::chrono::milliseconds(kSyncMs);
    if (!(sync ? File->Sync(error) : File->Flush(error))) {
      Fail(error);
      return;
    }
    if (sync) lastSync = now;
    Published();
  }
}
