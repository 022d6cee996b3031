#pragma once
// Records a capture while it runs: a thread of its own follows the trace list
// and writes every entry appended after Start to a candump log or a Vector
// ASC file, as the entries arrive, until Stop.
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
// most the last second. The file holds whole lines only; an ASC file cut
// short lacks just its "End TriggerBlock".
//
// A failure to write stops the recording (the thread ends, the file is
// closed) and is reported by Status; the capture itself goes on. Memory stays
// the same however long a recording runs: the thread reads the entries where
// the trace list keeps them and writes them in pieces of at most kFlushBytes.
// Entries the consumer clears from the list before the thread got to them
// are still written (TKestruneTraceList::Follow).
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

#include "platform/OutputFile.h"
#include "store/KestruneExport.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"

class TTraceRecorder {
 public:
  TTraceRecorder() = default;
  ~TTraceRecorder();  // stops a recording that runs
  TTraceRecorder(const TTraceRecorder&) = delete;
  TTraceRecorder& operator=(const TTraceRecorder&) = delete;

  // Creates (or empties) the file and starts recording the entries of
  // `list` from entry `fromEntry` on (negative: those appended from now on).
  // False, with Error(), when the file cannot be created, the format is not
  // candump or ASC, or the list is followed by another recorder already.
  // The path is in the platform's file-name encoding.
  bool Start(TKestruneTraceList& list, TTraceFormat format, const std::string& path, const TTimeAnchor& anchor,
             std::string_view interfaceName = "can0", int32_t fromEntry = -1);
  // Writes the entries appended before the call, ends the file and closes
  // it. False when writing failed, now or earlier (Error()). Does nothing,
  // returning true, when no recording runs.
  bool Stop();

  struct TStatus {
    bool Recording = false;  // between Start and Stop, even after a failure
    bool Failed = false;     // the thread has stopped writing: Error() says why
    uint64_t Bytes = 0;      // written to the file so far
    uint64_t Frames = 0;     // entries written so far
  };
  TStatus Status() const;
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
  // Writes `buffer` out and empties it; false (and Failed) on an error.
  bool WriteOut(std::string& buffer);
  void Fail(const std::string& what, const std::string& reason);

  TKestruneTraceList* List = nullptr;
  TTraceFormat Format = TTraceFormat::Candump;
  TTimeAnchor Anchor;
  std::string Interface;
  std::string FPath;
  Platform::TOutputFile File;  // the thread's while it runs
  std::thread Worker;

  mutable std::mutex Lock;  // guards StopRequested and FError
  std::condition_variable Wake;
  bool StopRequested = false;
  std::string FError;
  std::atomic<bool> FFailed{false};
  std::atomic<uint64_t> FBytes{0};
  std::atomic<uint64_t> FFrames{0};
};
