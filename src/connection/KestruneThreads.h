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
//   parser's service-frame hook so that service frames are logged, and sends
//   the set-rate commands that the owner asks for while connected.
//
// An acknowledgement is a service frame whose identifier is that of the
// command just sent.
//
// Threads: StopAndWait and the release belong to the owner. OnServiceFrame
// runs on the reader thread (through the parser); every other task operation
// runs on the task's own thread. StopRequested, AwaitedId and InitResult are
// atomic; AckEvent is created before the hook is taken and closed only after
// the hook has been given back, so the reader never signals a closed event.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/StopSignal.h"
#include "platform/Thread.h"
#include "protocol/KestruneGeneral.h"

class TLogger;
class TKestrunePacketParser;
class TKestrunePacketCustom;
struct TCanSettings;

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

  // Rate changes while connected. Any thread may ask; the task's own thread
  // sends the set-rate command and waits for its acknowledgement, so the
  // asker never waits. A request not yet taken is replaced by a newer one.
  // Each finished command leaves its result for TakeRateResult, which returns
  // it once (a newer result replaces one nobody took).
  void RequestRate(int32_t rate);
  bool TakeRateResult(int32_t& rate, bool& acknowledged);
  // Sends the set-rate command for `rate`; true when acknowledged.
  bool SendRate(int32_t rate);

 protected:
  void Execute() override;
  void WakeForStop() override { Work.Set(); }
  TCanFrameEvent Hook() { return TCanFrameEvent::Of<&TKestruneThreadTask::OnServiceFrame>(this); }

  std::atomic<int32_t> AwaitedId{0};
  std::unique_ptr<Platform::TEvent> AckEvent;  // exists from AttachParser to DetachParser

 private:
  struct TRateResult {
    int32_t Rate = 0;
    bool Acknowledged = false;
  };
  Platform::TEvent Work;  // set by a request and by the stop request
  std::mutex JobLock;     // guards RequestedRate and RateResult
  std::optional<int32_t> RequestedRate;
  std::optional<TRateResult> RateResult;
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
