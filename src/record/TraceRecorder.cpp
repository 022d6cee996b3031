#include "record/TraceRecorder.h"

#include <chrono>

TTraceRecorder::~TTraceRecorder() { Stop(); }

bool TTraceRecorder::Start(TKestruneTraceList& list, TTraceFormat format, const std::string& path,
                           const TTimeAnchor& anchor, std::string_view interfaceName, int32_t fromEntry) {
  Stop();
  FPath = path;
  FError.clear();
  FFailed = false;
  FBytes = 0;
  FFrames = 0;
  StopRequested = false;
  const std::string where = "\"" + path + "\"";
  if (format != TTraceFormat::Candump && format != TTraceFormat::Asc) {
    FError = "Cannot record to " + where + ": only candump logs and ASC files can be recorded.";
    return false;
  }
  std::string reason;
  if (!File.Create(path, reason)) {
    FError = "Cannot record to " + where + ": " + reason + ".";
    return false;
  }
  if (!list.StartFollowing(fromEntry)) {
    File.Close(reason);
    FError = "Cannot record to " + where + ": another recording follows the trace.";
    return false;
  }
  List = &list;
  Format = format;
  Anchor = anchor;
  Interface = std::string(interfaceName);
  Worker = std::thread(&TTraceRecorder::Run, this);
  return true;
}

bool TTraceRecorder::Stop() {
  if (List == nullptr) return true;
  {
    std::lock_guard<std::mutex> guard(Lock);
    StopRequested = true;
  }
  Wake.notify_one();
  Worker.join();
  List->StopFollowing();
  List = nullptr;
  return !FFailed;
}

TTraceRecorder::TStatus TTraceRecorder::Status() const {
  TStatus status;
  status.Recording = List != nullptr;
  status.Failed = FFailed;
  status.Bytes = FBytes;
  status.Frames = FFrames;
  return status;
}

std::string TTraceRecorder::Error() const {
  std::lock_guard<std::mutex> guard(Lock);
  return FError;
}

void TTraceRecorder::Fail(const std::string& what, const std::string& reason) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    FError = what + " \"" + FPath + "\": " + reason + ". The recording has stopped.";
  }
  FFailed = true;
  std::string ignored;
  File.Close(ignored);
}

bool TTraceRecorder::WriteOut(std::string& buffer) {
  if (buffer.empty()) return true;
  std::string reason;
  if (!File.Write(buffer.data(), buffer.size(), reason)) {
    Fail("Cannot write", reason);
    return false;
  }
  FBytes += buffer.size();
  buffer.clear();
  return true;
}

void TTraceRecorder::Run() {
  using Clock = std::chrono::steady_clock;
  std::string buffer;
  buffer.reserve(kFlushBytes + TTraceWriter::kMaxLineLength + 512);
  TTraceWriter writer(Format, Anchor, Interface);
  writer.Begin(buffer);
  Clock::time_point lastSync = Clock::now();
  uint64_t synced = 0;  // bytes on the disk for sure
  std::string reason;
  for (;;) {
    bool stopping;
    {
      std::unique_lock<std::mutex> lock(Lock);
      Wake.wait_for(lock, std::chrono::milliseconds(kWriteMs), [this] { return StopRequested; });
      stopping = StopRequested;
    }
    // Everything appended by now; after a stop request, everything appended
    // before it.
    int32_t count = 0;
    while (const TKestruneTraceItem* run = List->Follow(count)) {
      for (int32_t i = 0; i < count; ++i) {
        writer.Frame(buffer, run[i]);
        if (buffer.size() >= kFlushBytes && !WriteOut(buffer)) return;
      }
      FFrames += static_cast<uint64_t>(count);
    }
    if (stopping) writer.End(buffer);
    if (!WriteOut(buffer)) return;
    const Clock::time_point now = Clock::now();
    const uint64_t written = FBytes;
    if (written != synced && (stopping || now - lastSync >= std::chrono::milliseconds(kSyncMs))) {
      if (!File.Sync(reason)) {
        Fail("Cannot write", reason);
        return;
      }
      lastSync = now;
      synced = written;
    }
    if (stopping) {
      if (!File.Close(reason)) Fail("Cannot close", reason);
      return;
    }
  }
}
