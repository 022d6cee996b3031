#pragma once
// Opens a capture file (candump log or Vector ASC, told apart by content) into
// the stores that a live capture fills: the connection manager's trace list
// and frame table, so that every view, filter and search works on the file as
// on live traffic.
//
// Loading runs in steps on the owner's thread: each Step reads for a time
// budget and returns, whatever the file holds (at most a MiB of it goes by
// between two looks at the clock), so a window stays responsive between
// steps (and can show progress and stop after any step) without a thread of
// its own.
//
//   TCaptureLoader loader(manager);          // manager: port closed, stores cleared
//   if (!loader.Open(path)) show(loader.Error());
//   while (loader.Step(30)) { repaint(); progress(loader.BytesConsumed(), loader.TotalBytes()); }
//   if (!loader.Error().empty()) show(loader.Error());
//
// Times: a frame's TimeStamp is the ms since the capture's first frame, the
// microseconds past it go into the trace entry (SubMillis), and the
// manager's TimeAnchor() becomes (tick 0, wall-clock time of the first
// frame) as the file dates it: candump's absolute times, the ASC header's
// date. A file without a date is dated the moment it was opened. So Save
// trace... writes an opened capture back with the file's own times.
//
// Memory: the trace list's entry per frame, nothing more per frame. The
// frame table takes what it gathered every few thousand frames within the
// step (the table gathers only while its OnNewItem is hooked, as for a live
// capture), so its queue never holds more than those.
//
// Thread safety: the loader and the manager it fills belong to the owner's
// thread; no worker of the manager may run while a load is under way. The
// table's listeners run inside Step.

#include <cstdint>
#include <optional>
#include <string>

#include "capture/CaptureReader.h"

class TKestruneManager;

class TCaptureLoader {
 public:
  explicit TCaptureLoader(TKestruneManager& manager);
  TCaptureLoader(const TCaptureLoader&) = delete;
  TCaptureLoader& operator=(const TCaptureLoader&) = delete;

  // Starts reading the file; false, with Error(), when it cannot be opened
  // or is no regular file (a FIFO, a device), which a step could wait on.
  bool Open(const std::string& path);
  // Reads frames into the stores for about `budgetMs`; true while the capture
  // has more. False at its end, after an error (Error()) and when the trace
  // list takes no more frames (Error() says how many it took).
  bool Step(uint32_t budgetMs);

  bool Finished() const { return FFinished; }
  // The trace list took no more frames (out of memory, or its limit): the
  // frames it took stay, Error() says how many.
  bool Truncated() const { return FTruncated; }
  // Empty unless the load failed: one sentence naming the file.
  const std::string& Error() const { return FError; }
  TCaptureFormat Format() const { return Reader.Format(); }
  const TCaptureCounts& Counts() const { return Reader.Counts(); }
  // Frames put into the stores so far.
  uint64_t Frames() const { return FFrames; }
  uint64_t BytesConsumed() const { return Reader.BytesConsumed(); }
  std::optional<uint64_t> TotalBytes() const { return Reader.TotalBytes(); }

  // Frames taken between two looks at the clock and at the stores, and the
  // most bytes of the file read between them.
  static constexpr uint32_t kBatch = 4096;
  static constexpr uint64_t kBatchBytes = uint64_t{1} << 20;

 private:
  void Anchor(const TCaptureFrame* first);

  TKestruneManager& Manager;
  TCaptureReader Reader;
  std::string Path;
  std::string FError;
  bool FFinished = true;
  bool Anchored = false;
  bool FTruncated = false;
  uint64_t FFrames = 0;
  int64_t StartCount = 0;  // entries the trace list held before the load
  uint32_t FLastTick = 0;  // the latest frame's, for the statistics' end
};
