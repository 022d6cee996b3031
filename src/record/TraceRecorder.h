#pragma once
// Records a capture while it runs: a thread of its own follows the trace list
// and writes every entry appended after Start to a capture file in any format
// we write (candump, ASC, TRC, pcapng, pcap, BLF), as the entries arrive,
// until Stop. Optionally the file is cut into numbered parts
// (TRotatingCapture) and only the window between a start and a stop trigger
// is kept (TCaptureTrigger); once a trigger's window has closed the file is
// ended and Status says Finished.
//
//   TTraceRecorder recorder;
//   if (!recorder.Start(manager.TraceList(), TTraceFormat::Candump, path, manager.TimeAnchor(), "can0"))
//     show(recorder.Error());
//   on a timer: TTraceRecorder::TStatus s = recorder.Status();   // file size, or the failure
//               if (s.Failed) { recorder.Stop(); show(s.Error); }
//   recorder.Stop();   // writes what the list holds by now, closes the file
//
// What a crash costs: the thread hands what it has to the system every
// kWriteMs and puts it on the disk (Sync) at least once a second, so killing
// the program loses at most the last kWriteMs of frames and a power cut at
// most the last second. A text file holds whole lines only; an ASC file cut
// short lacks just its "End TriggerBlock". A BLF file holds its whole
// containers (python-can reads such a file), a pcap or pcapng file its whole
// packets; BLF's header keeps the counts of a streamed file (zero).
//
// A failure to write stops the recording (the thread ends, the file is
// closed) and is reported by Status; the capture itself goes on. Memory stays
// the same however long a recording runs: the thread reads the entries where
// the trace list keeps them and writes them in pieces of at most kFlushBytes.
// Entries the consumer clears from the list before the thread got to them
// are still written (TKestruneTraceList::Follow). Nothing is allocated per
// frame; a trigger holds the frames of its pre-window (TCaptureTrigger).
//
// Thread safety: Start, Stop, Status and Error belong to the trace list's
// consumer thread (the UI thread), which must not destroy the list while a
// recording runs. The recorder's thread touches the list only through Follow;
// the reader thread that appends to the list never waits for the recorder.
// Stop waits for the thread to write the last entries and close the file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <memory>
#include <vector>

#include "record/CaptureTrigger.h"
#include "record/RotatingCapture.h"
#include "store/KestruneExport.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"

// How a recording is cut and which of its frames it keeps; by default one
// file with every frame.
struct TRecordOptions {
  TRotation Rotation;
  bool Triggered = false;  // Trigger applies
  TTriggerSettings Trigger;
};

class TTraceRecorder {
 public:
  TTraceRecorder() = default;
  ~TTraceRecorder();  // stops a recording that runs
  TTraceRecorder(const TTraceRecorder&) = delete;
  TTraceRecorder& operator=(const TTraceRecorder&) = delete;

  // Creates (or empties) the file (with rotation its first part,
  // NumberedPath) and starts recording the entries of `list` from entry
  // `fromEntry` on (negative: those appended from now on). False, with
  // Error(), when the file cannot be created, the format is our trace format,
  // or the list is followed by another recorder already. The path is in the
  // platform's file-name encoding.
  bool Start(TKestruneTraceList& list, TTraceFormat format, const std::string& path, const TTimeAnchor& anchor,
             std::string_view interfaceName = "can0", int32_t fromEntry = -1, const TRecordOptions& options = {});
  // Writes the entries appended before the call, ends the file and closes
  // it. False when writing failed, now or earlier (Error()). Does nothing,
  // returning true, when no recording runs.
  bool Stop();

  struct TStatus {
    bool Recording = false;  // between Start and Stop, even after a failure
    bool Failed = false;     // the thread has stopped writing: Error() says why
    bool Finished = false;   // the trigger's window has closed: the file is whole
    bool Started = true;     // false while a start trigger waits
    uint64_t Bytes = 0;      // written to the current file so far
    uint64_t Frames = 0;     // frames written so far (all parts)
    uint32_t Parts = 1;      // files begun, the current one included
  };
  TStatus Status() const;
  // The file being written now (with rotation, the current part).
  std::string CurrentFile() const;
  // One sentence naming the file; empty unless something failed.
  std::string Error() const;
  const std::string& Path() const { return FPath; }

  // How often the thread writes what arrived, and how often at most it
  // leaves written data off the disk.
  static constexpr int kWriteMs = 200;
  static constexpr int kSyncMs = 800;
  static constexpr std::size_t kFlushBytes = std::size_t{1} << 18;

 private:
  void Run();
  // One frame through the trigger (if any) to the file; false on an error.
  bool Record(const TKestruneTraceItem& item);
  bool Write(const TCanFrame& frame, int64_t wallMicros);
  // After writing: the current part's name and size for Status.
  void Published();
  // `sentence` names the file; the recording ends.
  void Fail(const std::string& sentence);

  TKestruneTraceList* List = nullptr;
  TRecordOptions Options;
  TTimeAnchor Anchor;
  std::string FPath;
  std::unique_ptr<TRotatingCapture> File;  // the thread's while it runs
  std::unique_ptr<TCaptureTrigger> Trigger;  // the thread's while it runs
  std::vector<TTimedFrame> Pending;          // the trigger's output, reused
  TTraceClock Clock{TTimeAnchor{}};
  std::thread Worker;

  mutable std::mutex Lock;  // guards StopRequested, FError and FCurrentFile
  std::condition_variable Wake;
  bool StopRequested = false;
  std::string FError;
  std::string FCurrentFile;
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FStarted{true};
  std::atomic<uint64_t> FBytes{0};
  std::atomic<uint64_t> FFrames{0};
  std::atomic<uint32_t> FParts{1};
};
