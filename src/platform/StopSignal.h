#pragma once
// TStopSignal: a one-way stop request for a worker thread. It is set once and
// stays set. The worker can test it, sleep on it, or wait on it together with a
// serial port (TSerialPort::Read), so an idle worker sleeps until there is
// something to do and still ends within moments of the request.
//
// Thread safety: Set, IsSet and Wait may be called from any threads at once.

#include <atomic>
#include <cstdint>

namespace Platform {

class TStopSignal {
 public:
  TStopSignal();
  ~TStopSignal();
  TStopSignal(const TStopSignal&) = delete;
  TStopSignal& operator=(const TStopSignal&) = delete;

  void Set();
  bool IsSet() const { return Flag.load(std::memory_order_acquire); }
  // Sleeps until the signal is set or ms have passed (negative: no limit).
  // True when it is set.
  bool Wait(int ms) const;

  // What a wait on several sources watches: a readable descriptor on POSIX, a
  // manual-reset event that stays signalled once set on Windows. -1 when the
  // system could not provide one; waits then fall back to short sleeps
  // (kFallbackSliceMs) between tests of the flag.
  intptr_t WaitHandle() const { return Handles[0]; }
  static constexpr int kFallbackSliceMs = 10;

 private:
  std::atomic<bool> Flag{false};
  intptr_t Handles[2] = {-1, -1};  // POSIX: the read and write ends of a pipe; Windows: the event, unused
};

}  // namespace Platform
