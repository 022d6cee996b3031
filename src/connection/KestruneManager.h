#pragma once
// The connection manager: owns the serial port, the receive parser, the trace
// list, the frame table and the statistics, and, while connected, the worker
// threads.
//
// Threads: every operation runs on the UI (owner) thread except OnFrame, which
// the parser calls on the reader thread. Calling order the owner keeps:
// construct; SetLogger and SetSettings; then any number of times OpenPort and,
// if it succeeded, Start (whatever its result) followed later by Stop and
// ClosePort; at the end Stop, ClosePort and destruction.
//
// The workers borrow the port, the parser and the logger, so Stop comes before
// ClosePort and before the logger goes. Start blocks the caller for the
// handshake (at most about a second); Stop until both workers have ended (a
// few milliseconds). The destructor releases workers the owner left running.
//
// Statistics: each Start begins a new capture (the parser's link counters and
// the statistics start from zero, at the rate in Settings then); Stop ends it.
// A Reconnect goes on with the same capture: counters and statistics keep
// counting, and the time the line was lost is part of the capture's duration.
// Stats() and LinkStats() may be read from any thread at any time.
//
// Beyond that order: LineState, Reconnect, the rate requests and detection
// run on the owner thread too. None of them waits for a worker except
// Reconnect (which opens the port and runs the handshake, like OpenPort and
// Start) and StartDetection's refusal check, which takes a lock the task
// thread holds only for moments. A worker never waits for the owner: it
// leaves results where the owner looks for them and wakes the watcher.
//
// An unplugged adapter, as the window and kestrune-dump handle it:
//
//   every timer tick (100 ms) or watcher wake-up:
//     TLineStatus line = manager.LineState();          // Receiving, Silent or Lost
//     if (line.State == TLineState::Lost && reconnecting) {
//       // at once, then when the port may be back: a port monitor's add event
//       // (PortMonitor.h), or about once a second since not every port raises one
//       if (manager.Reconnect()) ...                   // the same trace and table go on
//     }
//
// The first Reconnect after a loss also frees the dead port at once, so that
// the system can give the re-plugged adapter its old name. A Reconnect that
// fails leaves the manager closed and still Lost, ready for the next try; it
// logs nothing when the port cannot be opened (so a try every second fills no
// log), and the handshake's lines when the port opened but the adapter did not
// answer.
//
// Bit-rate detection, as the window's Detect button runs it:
//
//   manager.StartDetection();                           // on a running connection
//   every timer tick: TDetectProgress p = manager.DetectionProgress();   // "trying 250000 (2 of 15)"
//   Cancel button:    manager.CancelDetection();
//   TDetectResult r;
//   if (manager.TakeDetectionResult(r)) {
//     if (r.Rate) settings.Rate = *r.Rate;             // the owner keeps the rate found
//     ...                                               // otherwise the adapter is back at r.PriorRate
//   }

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "analysis/KestruneStats.h"
#include "config/CanSettings.h"
#include "connection/LineState.h"
#include "connection/RateDetection.h"
#include "connection/RetryPolicy.h"
#include "platform/Thread.h"
#include "platform/Wakeup.h"
#include "protocol/KestruneGeneral.h"
#include "protocol/KestrunePacketParser.h"
#include "store/KestruneTable.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace Platform {
class TSerialPort;
}
class TKestruneThreadRead;
class TKestruneThreadTask;
struct TFrameTap;

class TKestruneManager {
 public:
  TKestruneManager();
  virtual ~TKestruneManager();
  TKestruneManager(const TKestruneManager&) = delete;
  TKestruneManager& operator=(const TKestruneManager&) = delete;

  // Opens and configures the named port; on failure sets LastError:
  // "Opening port is failed!\rPort: <name>, ErrorCode: <code>" or
  // "Setting of port parameters is failed!\rErrorCode: <code>", followed by
  // "\r" and the system's description of the code and, where one helps,
  // "\r" and a hint (Platform::DescribePortError).
  bool OpenPort(const std::string& name);
  void ClosePort();
  // Starts the reader thread and runs the initialization handshake; true when
  // the adapter acknowledged the init command (the task thread then runs).
  bool Start();
  // The (tick, wall clock) pair taken by the last Start, before its reader
  // ran: every frame of that connection is at or after it. UI thread.
  const TTimeAnchor& TimeAnchor() const { return FTimeAnchor; }
  void Stop();

  // While connected (after a successful Start): asks the task thread to set
  // the adapter to `rate`; returns at once, false when no connection runs.
  // The outcome arrives through TakeRateResult, once per command sent (a
  // request replaced before it went out has none).
  // The task thread wakes the watcher when a result is ready. While a
  // detection runs, a request waits for its end.
  bool RequestRate(int32_t rate);
  bool TakeRateResult(int32_t& rate, bool& acknowledged);

  // The line, as of now (owner thread, any time, cheap: a few atomic loads):
  // Closed while no connection runs (before a successful Start, after Stop);
  // Receiving or Silent (no byte for TLineMonitor::kSilentAfterMs) while one
  // runs, with the tick of the last byte; Lost, with the tick of the loss,
  // from the moment the reader found the port gone (within about a second)
  // until a Reconnect succeeds or the owner ends the connection (Stop,
  // ClosePort or OpenPort).
  // Silence alone never makes a line Lost. The watcher is woken once when it
  // becomes Lost.
  TLineStatus LineState() const;
  // Connects again to the port of the last successful OpenPort, keeping the
  // trace list, the frame table and the time anchor, so the capture goes on
  // as one: releases the workers, closes the port, opens it again and runs
  // the handshake (at Settings->Rate). True when the adapter answered: the
  // connection runs again. False leaves the manager closed (IsOpen false, no
  // worker) and the line Lost; LastError tells why when the open failed.
  // Blocks like OpenPort and Start together (about a second at most).
  bool Reconnect();
  // The same, saying why a try failed: the port could not be opened, or it
  // opened and the adapter did not answer (which took the handshake's time).
  TRetryOutcome TryReconnect();
  // The name given to the last successful OpenPort; empty before.
  const std::string& PortName() const { return FPortName; }

  // Bit-rate detection on a running connection (RateDetection.h): returns at
  // once; the task thread tries the rates of DetectionRates() in turn, each
  // for at most dwellMs, and stops at the first that hears data frames. The
  // rate to go back to is Settings->Rate now. False when no connection runs
  // or a detection runs already. The frames heard stay in both stores.
  bool StartDetection(uint32_t dwellMs = kDetectDwellMs);
  // Ends a running detection soon (within a command's acknowledgement wait);
  // the adapter is set back to the prior rate and the result says Cancelled.
  // A lost line ends a detection too (the result says LineLost).
  void CancelDetection();
  // Running from StartDetection until the result is ready; not running
  // while no connection runs.
  TDetectProgress DetectionProgress() const;
  // The result of the detection, once (the watcher is woken when it is
  // ready). A detection that a Stop or Reconnect ended has none.
  bool TakeDetectionResult(TDetectResult& result);

  // Any thread may look (the session's owner shows it while its worker opens).
  bool IsOpen() const { return FIsOpen.load(); }
  const std::string& LastError() const { return FLastError; }
  TKestruneTraceList& TraceList() { return *FTraceList; }
  TKestruneTable& Table() { return *FTable; }
  TKestrunePacketParser& Parser() { return *FParser; }
  TKestruneStats& Stats() { return *FStats; }
  TKestruneLinkStats LinkStats() { return FParser->LinkStats(); }
  // On by default. Off, OnFrame skips the statistics (the link counters stay):
  // for measuring what they cost. Only while no reader thread runs.
  void SetStatisticsEnabled(bool enabled) { StatisticsEnabled = enabled; }

  void SetLogger(TLogger* logger) { Logger = logger; }
  void SetSettings(TCanSettings* settings) { Settings = settings; }
  // Borrowed, optional: woken whenever there is news for a watcher that
  // sleeps until then (kestrune-dump): every data frame, once it is in both
  // stores; the line found lost; a rate or detection result ready. The
  // workers notify it, coalesced, without waiting. Set while no worker runs
  // (before Start or after Stop).
  void SetWatcher(Platform::TWakeup* watcher) { FWatcher = watcher; }

  // Parser hook for data frames (reader thread): trace list first, then
  // table, then statistics.
  void OnFrame(const TCanFrame& frame);

  // A capture read from a file instead of the adapter, on the owner's thread
  // while no worker runs (the port closed): LoadFrame takes each frame the
  // way OnFrame does, with its TimeStamp in ms from the capture's start and
  // the microseconds past that millisecond; SetTimeAnchor dates the capture
  // (tick 0 at the wall-clock time of its first frame) for TimeAnchor().
  void LoadFrame(const TCanFrame& frame, uint16_t subMillis);
  // Around a file's frames: the statistics start over (no bit rate is known,
  // so no bus load) and end at the last frame's tick.
  void BeginLoad();
  void EndLoad(uint32_t lastTick);
  void SetTimeAnchor(const TTimeAnchor& anchor) { FTimeAnchor = anchor; }

 private:
  // Stops and releases the workers, task thread first; each field is cleared
  // before its object goes.
  void ReleaseWorkers();
  // Opens and configures the port, without touching the line's state.
  bool OpenPortHandle(const std::string& name);
  // Start's work; a new time anchor only for a new capture.
  bool StartWorkers(bool newAnchor);

  std::atomic<bool> FIsOpen{false};
  std::unique_ptr<Platform::TSerialPort> PortHandle;  // open while FIsOpen; lent to every worker
  std::string FLastError;
  std::string FPortName;
  TTimeAnchor FTimeAnchor;
  // Written by the reader, read by LineState; outlives every worker.
  std::unique_ptr<TLineMonitor> FLine;
  std::unique_ptr<TFrameTap> FTap;  // counted by OnFrame, lent to the task threads
  // Set while Reconnect has not yet succeeded after a loss: the line stays
  // Lost (since this tick) while the port is closed or the handshake runs.
  std::optional<uint32_t> FLostSince;
  Platform::TThreadPtr<TKestruneThreadRead> ReaderThread;  // set by Start, released by Stop
  Platform::TThreadPtr<TKestruneThreadTask> TaskThread;    // set by a successful Start
  TLogger* Logger = nullptr;
  TCanSettings* Settings = nullptr;
  bool StatisticsEnabled = true;
  Platform::TWakeup* FWatcher = nullptr;
  // Created in this order; the parser is lent to every worker.
  std::unique_ptr<TKestruneTraceList> FTraceList;
  std::unique_ptr<TKestruneTable> FTable;
  std::unique_ptr<TKestrunePacketParser> FParser;
  std::unique_ptr<TKestruneStats> FStats;
};
