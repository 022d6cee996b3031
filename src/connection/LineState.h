#pragma once
// What the line to the adapter is doing: bytes coming in, connected but
// silent (the bus went quiet, the ignition is off), or lost (the adapter was
// unplugged, knocked loose or reset: the port hung up or went away).
//
//   TLineMonitor line;                        // owned by the connection manager
//   line.Reset(now);                          // owner, before a reader starts
//   line.BytesArrived(tick);                  // reader, for every read that got bytes
//   if (line.ReadFailed(tick)) { ...lost }    // reader, for every failed read
//   TLineStatus s = line.Status(now);         // any thread
//
// Lost is decided from failed reads alone, never from silence: a port whose
// adapter is gone fails every read at once (end of file or POLLHUP after a
// hang-up, EIO, the Windows errors of a removed device), while a quiet bus
// only leaves reads waiting. A single failure is not enough either: the
// reads must go on failing, with no read in between that got bytes or came
// back empty, for kLostAfterFailures reads and kLostAfterMs. The reader
// pauses between failed reads (TKestruneThreadRead::kFailedReadPauseMs), so
// a loss is decided some 300 ms after the line went.
//
// Thread safety: Reset belongs to the owner while no reader runs. BytesArrived,
// ReadIdle and ReadFailed belong to the one reader thread. Status and IsLost
// may be called from any thread at any time: the last byte's tick and the loss
// are atomics, written by the reader without a lock.

#include <atomic>
#include <cstdint>

enum class TLineState : uint8_t {
  Closed,     // no connection runs
  Receiving,  // bytes arrived within the last kSilentAfterMs
  Silent,     // connected, but no byte for kSilentAfterMs or longer
  Lost,       // the port hung up or went away
};

struct TLineStatus {
  TLineState State = TLineState::Closed;
  // Receiving and Silent: the tick of the last byte received (that of the
  // connection's start while none has come yet). Lost: the tick at which the
  // loss was decided. Closed: 0.
  uint32_t Tick = 0;

  bool operator==(const TLineStatus&) const = default;
};

class TLineMonitor {
 public:
  // Silence longer than this makes a connected line Silent.
  static constexpr uint32_t kSilentAfterMs = 2000;
  // Failed reads in a row, and for at least this long, make the line Lost.
  static constexpr int kLostAfterFailures = 4;
  static constexpr uint32_t kLostAfterMs = 250;

  // A new connection: Receiving as of `tick`, no failures, not lost.
  void Reset(uint32_t tick);

  void BytesArrived(uint32_t tick);
  // A read that ended without bytes and without failing (a time-out).
  void ReadIdle() { Failures = 0; }
  // True exactly once: for the failure that makes the line lost. Failures
  // after that change nothing.
  bool ReadFailed(uint32_t tick);

  // Receiving, Silent or Lost as of `now`; never Closed (the manager knows
  // whether a connection runs).
  TLineStatus Status(uint32_t now) const;
  bool IsLost() const { return Lost.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> LastByteTick{0};
  std::atomic<uint32_t> LostTick{0};
  std::atomic<bool> Lost{false};  // stored after LostTick (release), read before it (acquire)
  // The reader's own: the current run of failed reads.
  int Failures = 0;
  uint32_t FirstFailureTick = 0;
};
