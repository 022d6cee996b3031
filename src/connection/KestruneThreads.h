#pragma once
// The connection's worker threads. The manager creates each one suspended,
// sets its borrowed Logger, Parser (and, for the initialization task,
// Settings), starts it with Resume, stops it with StopAndWait and releases it
// through a Platform::TThreadPtr.
//
// - TKestruneThreadRead: reads the port and feeds every byte to the parser,
//   which carries each frame to its hook on this thread.
// - TKestruneThreadTaskInit: once per Start, sends the init command (waits
//   500 ms for its acknowledgement) and then the set-rate command (200 ms),
//   stores whether the init command was acknowledged, and ends.
// - TKestruneThreadTask: from a successful Start until Stop, holds the
//   parser's service-frame hook so that service frames are logged, and runs
//   the jobs that the owner asks for while connected, one at a time: set-rate
//   commands and bit-rate detection.
//
// The reader keeps the line's state (LineState.h): it stamps every read that
// got bytes and, once its reads have gone on failing, decides that the line
// is lost, says so in the log ("** Line lost"), wakes the watcher and reads
// no more until it is stopped.
//
// An acknowledgement is a service frame whose identifier is that of the
// command just sent.
//
// Threads: StopAndWait and the release belong to the owner. OnServiceFrame
// runs on the reader thread (through the parser); every other task operation
// runs on the task's own thread. StopRequested, AwaitedId and InitResult are
// atomic; AckEvent is created before the hook is taken and closed only after
// the hook has been given back, so the reader never signals a closed event.
// The frame tap and the line monitor belong to the manager and outlive every
// worker; the reader writes them, the task thread and the owner read them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "connection/LineState.h"
#include "connection/RateDetection.h"
#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/StopSignal.h"
#include "platform/Thread.h"
#include "platform/Wakeup.h"
#include "protocol/KestruneGeneral.h"

class TLogger;
class TKestrunePacketParser;
class TKestrunePacketCustom;
struct TCanSettings;

// What the task thread needs to know of the data frames while it detects the
// bit rate: how many have arrived, and a wake-up for each one while it
// listens. The manager counts every data frame on the reader thread (one
// relaxed increment; the event only while Listening).
struct TFrameTap {
  std::atomic<uint64_t> Count{0};
  std::atomic<bool> Listening{false};
  // Set for a data frame while Listening, for a cancelled detection and for
  // a stop request; the detecting task thread sleeps on it.
  Platform::TEvent Wake;
};

class TKestruneThreadCustom : public Platform::TThread {
 public:
  // Created suspended, not asked to stop. The port is borrowed and must stay
  // open until the thread has been released.
  explicit TKestruneThreadCustom(Platform::TSerialPort& port) : PortHandle(port) {}

  // Asks the thread to stop and waits at most ms for its end; the owner's
  // release that follows waits for the rest.
  void StopAndWait(uint32_t ms);

 protected:
  // Called right after the stop request is set, for a thread that sleeps on
  // something else as well.
  virtual void WakeForStop() {}

 public:

  // Borrowed; set by the owner before Resume and never changed afterwards.
  TLogger* Logger = nullptr;
  TKestrunePacketParser* Parser = nullptr;

 protected:
  // Set once by StopAndWait; the reader and the task thread run until it is,
  // and sleep on it while there is nothing to do.
  Platform::TStopSignal StopRequested;
  Platform::TSerialPort& PortHandle;
};

class TKestruneThreadRead : public TKestruneThreadCustom {
 public:
  using TKestruneThreadCustom::TKestruneThreadCustom;

  // Bytes taken from the port per read, at most.
  static constexpr size_t kReadChunk = 256;
  // After a failed read (an unplugged adapter fails every read at once) the
  // reader sleeps this long on its stop request before it reads again.
  static constexpr int kFailedReadPauseMs = 50;

  // Borrowed, set before Resume. Line is required; Watcher is optional and
  // woken once when the line is found lost.
  TLineMonitor* Line = nullptr;
  Platform::TWakeup* Watcher = nullptr;

 protected:
  void Execute() override;
};

class TKestruneThreadTask : public TKestruneThreadCustom {
 public:
  using TKestruneThreadCustom::TKestruneThreadCustom;

  // The task's own thread. AttachParser creates AckEvent, discards a partly
  // received frame (a task that sends commands wants their replies parsed
  // from a clean start; the long-lived task sends none and keeps the frame)
  // and takes the parser's service-frame hook; DetachParser gives the hook
  // back (unless another task took it since) and then closes AckEvent.
  void AttachParser(bool discardPartialFrame = true);
  void DetachParser();
  // Resets AckEvent, records the packet's identifier as awaited and writes the
  // packet; logs the bytes that went out (nothing when the write failed).
  void SendPacket(const TKestrunePacketCustom& packet);
  // Waits at most ms for the acknowledgement; on failure logs two lines.
  bool WaitAck(uint32_t ms);
  // Sends the set-rate command for Settings->Rate; true when acknowledged.
  bool SendSetRate();

  // The parser's service-frame hook (reader thread): logs the frame and
  // signals AckEvent when it carries the awaited identifier.
  void OnServiceFrame(const TCanFrame& frame);

  // Borrowed; the initialization task's only (set before Resume).
  TCanSettings* Settings = nullptr;
  // Borrowed, optional, set before Resume: the tap marks the frame count at
  // each acknowledgement and is needed for detection; the watcher is woken
  // when a job's result is ready.
  TFrameTap* Tap = nullptr;
  Platform::TWakeup* Watcher = nullptr;
  // Borrowed, optional, set before Resume: a detection ends when the line is lost.
  const TLineMonitor* Line = nullptr;

  // Rate changes while connected. Any thread may ask; the task's own thread
  // sends the set-rate command and waits for its acknowledgement, so the
  // asker never waits. A request not yet taken is replaced by a newer one.
  // Each finished command leaves its result for TakeRateResult, which returns
  // it once (a newer result replaces one nobody took).
  void RequestRate(int32_t rate);
  bool TakeRateResult(int32_t& rate, bool& acknowledged);
  // Sends the set-rate command for `rate`; true when acknowledged.
  bool SendRate(int32_t rate);

  // Bit-rate detection (needs Tap). Any thread may ask, cancel, look at the
  // progress or take the result; the task's own thread does the trying. A
  // request is refused (false) while another detection is asked for or
  // runs. A rate request that comes meanwhile waits for the detection's end.
  // Each detection that ran leaves one result; one ended by the stop request
  // leaves none.
  bool RequestDetection(std::vector<int32_t> rates, int32_t priorRate, uint32_t dwellMs);
  void CancelDetection();
  TDetectProgress DetectionProgress() const;
  bool TakeDetectionResult(TDetectResult& result);

 protected:
  void Execute() override;
  void WakeForStop() override {
    Work.Set();
    if (Tap != nullptr) Tap->Wake.Set();
  }
  TCanFrameEvent Hook() { return TCanFrameEvent::Of<&TKestruneThreadTask::OnServiceFrame>(this); }

  std::atomic<int32_t> AwaitedId{0};
  std::unique_ptr<Platform::TEvent> AckEvent;  // exists from AttachParser to DetachParser
  // Tap->Count when the awaited acknowledgement arrived (reader thread),
  // stored before AckEvent is set.
  std::atomic<uint64_t> AckFrameMark{0};

 private:
  struct TRateResult {
    int32_t Rate = 0;
    bool Acknowledged = false;
  };
  struct TDetectJob {
    std::vector<int32_t> Rates;
    int32_t PriorRate = 0;
    uint32_t DwellMs = 0;
  };
  // The task's own thread.
  void RunDetection(const TDetectJob& job);
  // Listens up to dwellMs for a data frame after `mark`; false when none
  // came, or the detection was cancelled or the thread asked to stop.
  bool HearsFrames(uint64_t mark, uint32_t dwellMs);
  bool LineLost() const { return Line != nullptr && Line->IsLost(); }
  bool DetectionInterrupted() const { return DetectCancel.load() || StopRequested.IsSet() || LineLost(); }
  void Notify() {
    if (Watcher != nullptr) Watcher->Notify();
  }

  Platform::TEvent Work;      // set by a request and by the stop request
  mutable std::mutex JobLock;  // guards the requests, the results and the progress
  std::optional<int32_t> RequestedRate;
  std::optional<TRateResult> RateResult;
  std::optional<TDetectJob> DetectRequested;
  TDetectProgress Progress;
  std::optional<TDetectResult> DetectResult;
  std::atomic<bool> DetectCancel{false};
};

class TKestruneThreadTaskInit : public TKestruneThreadTask {
 public:
  using TKestruneThreadTask::TKestruneThreadTask;

  // The handshake: init command, 500 ms; then set-rate, 200 ms, whose outcome
  // does not matter. True when the init command was acknowledged.
  bool InitAdapter();

  // Stored once, when the handshake is over; false until then.
  std::atomic<bool> InitResult{false};

 protected:
  void Execute() override;
};
