#include "capture/CaptureLoader.h"

#include <chrono>

#include "connection/KestruneManager.h"
#include "store/KestruneTimeAnchor.h"

namespace {

int64_t FloorDiv(int64_t value, int64_t divisor) {
  const int64_t q = value / divisor;
  return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

}  // namespace

TCaptureLoader::TCaptureLoader(TKestruneManager& manager) : Manager(manager) {}

bool TCaptureLoader::Open(const std::string& path) {
  Path = path;
  FError.clear();
  FFrames = 0;
  Anchored = false;
  FTruncated = false;
  StartCount = Manager.TraceList().Count();
  FLastTick = 0;
  // Only a regular file: the owner's thread (the window's) must never wait
  // for a pipe's writer or read a device without end.
  FFinished = !Reader.Open(path, Platform::TInputFile::TKind::RegularFile);
  if (!FFinished) Manager.BeginLoad();
  if (FFinished) FError = Reader.Error();
  return !FFinished;
}

void TCaptureLoader::Anchor(const TCaptureFrame* first) {
  Anchored = true;
  TTimeAnchor anchor;
  anchor.Tick = 0;
  const std::optional<int64_t> epoch = Reader.EpochOffsetMicros();
  const int64_t wall = epoch && first != nullptr ? *epoch + first->Micros : epoch ? *epoch : -1;
  anchor.WallMicros = wall >= 0 ? wall : TakeTimeAnchor().WallMicros;
  Manager.SetTimeAnchor(anchor);
}

bool TCaptureLoader::Step(uint32_t budgetMs) {
  if (FFinished) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
  TKestruneTraceList& trace = Manager.TraceList();
  TKestruneTable& table = Manager.Table();
  TCaptureFrame frame;
  for (;;) {
    uint32_t n = 0;
    bool more = true;
    // A batch ends after kBatch frames or kBatchBytes of the file, whichever
    // comes first, so that no input (long lines, lines that are no frame)
    // keeps the step from looking at its clock.
    const uint64_t batchStart = Reader.BytesConsumed();
    for (; n < kBatch; ++n) {
      const uint64_t read = Reader.BytesConsumed() - batchStart;
      if (read >= kBatchBytes) break;
      const TCaptureReader::TNext next = Reader.NextWithin(frame, kBatchBytes - read);
      if (next == TCaptureReader::TNext::Later) break;
      if (next == TCaptureReader::TNext::End) {
        more = false;
        break;
      }
      if (!Anchored) Anchor(&frame);
      // Whole milliseconds rounded down, also for a file that steps back in
      // time, so that tick and remainder always add up to the file's time.
      const int64_t ms = FloorDiv(frame.RelativeMicros, 1000);
      frame.Frame.TimeStamp = static_cast<uint32_t>(static_cast<uint64_t>(ms));
      FLastTick = frame.Frame.TimeStamp;
      Manager.LoadFrame(frame.Frame, static_cast<uint16_t>(frame.RelativeMicros - ms * 1000));
    }
    FFrames += n;
    table.ApplyPending();
    if (trace.Count() - StartCount < static_cast<int64_t>(FFrames)) {
      // Out of memory, or the list's limit: what came in is kept, the rest
      // of the file would be lost unnoticed.
      FFinished = true;
      FTruncated = true;
      FFrames = static_cast<uint64_t>(trace.Count() - StartCount);
      FError = "Only the first " + std::to_string(trace.Count() - StartCount) + " frames of \"" + Path +
               "\" fit into the trace.";
      Manager.EndLoad(FLastTick);
      return false;
    }
    if (!more) break;
    if (Clock::now() >= deadline) return true;
  }
  FFinished = true;
  FError = Reader.Error();
  if (!Anchored) Anchor(nullptr);
  Manager.EndLoad(FLastTick);
  return false;
}
