/*
 * Keeps the reader's run of failed reads and the tick of its last bytes, so that any thread can
 * ask whether the line is receiving, silent or lost. Only the reader changes the run; the loss and
 * the ticks are atomics that other threads read.
 */
#include "connection/LineState.h"

#include <cstdint>

void TLineMonitor::Reset(uint32_t tick) {
  Failures = 0;
  FirstFailureTick = 0;
  LastByteTick.store(tick, std::memory_order_relaxed);
  LostTick.store(0, std::memory_order_relaxed);
  Lost.store(false, std::memory_order_release);
}

void TLineMonitor::BytesArrived(uint32_t tick) {
  Failures = 0;
  LastByteTick.store(tick, std::memory_order_relaxed);
}

bool TLineMonitor::ReadFailed(uint32_t tick) {
  if (Lost.load(std::memory_order_relaxed)) return false;
  if (Failures == 0) FirstFailureTick = tick;
  if (Failures < kLostAfterFailures) ++Failures;
  // Both conditions must hold. Example: failures at ticks 1000, 1050, 1100 and 1150 reach the
  // count of 4, but only 150 ms have passed, so none of them decides. A failure at 1250 is 250 ms
  // after the first and makes the line lost.
  if (Failures < kLostAfterFailures || static_cast<uint32_t>(tick - FirstFailureTick) < kLostAfterMs) return false;
  LostTick.store(tick, std::memory_order_relaxed);
  Lost.store(true, std::memory_order_release);
  return true;
}

TLineStatus TLineMonitor::Status(uint32_t now) const {
  if (Lost.load(std::memory_order_acquire)) return {TLineState::Lost, LostTick.load(std::memory_order_relaxed)};
  const uint32_t last = LastByteTick.load(std::memory_order_relaxed);
  // A byte may be stamped a moment after the caller read `now`: that is
  // receiving, not a silence of nearly 2^32 ms.
  const uint32_t silentFor = now - last;
  // Example: now = 1000 and last = 1005 give silentFor = 2^32 - 5, which is above UINT32_MAX -
  // 2000, so the line counts as Receiving. Unsigned subtraction also keeps a wrapped tick counter
  // correct.
  const bool aheadOfNow = silentFor > UINT32_MAX - kSilentAfterMs;
  const bool silent = silentFor >= kSilentAfterMs && !aheadOfNow;
  return {silent ? TLineState::Silent : TLineState::Receiving, last};
}
