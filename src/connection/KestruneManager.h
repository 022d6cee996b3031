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
// Stats() and LinkStats() may be read from any thread at any time.

#include <memory>
#include <string>

#include "analysis/KestruneStats.h"
#include "config/CanSettings.h"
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
  bool RequestRate(int32_t rate);
  bool TakeRateResult(int32_t& rate, bool& acknowledged);

  bool IsOpen() const { return FIsOpen; }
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
  // sleeps until then (kestrune-dump): so far every data frame, once it is in
  // both stores. The reader thread notifies it, coalesced, without waiting.
  // Set while no worker runs (before Start or after Stop).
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
  void SetTimeAnchor(const TTimeAnchor& anchor) { FTimeAnchor = anchor; }

 private:
  // Stops and releases the workers, task thread first; each field is cleared
  // before its object goes.
  void ReleaseWorkers();

  bool FIsOpen = false;
  std::unique_ptr<Platform::TSerialPort> PortHandle;  // open while FIsOpen; lent to every worker
  std::string FLastError;
  TTimeAnchor FTimeAnchor;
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
