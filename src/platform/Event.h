#pragma once
// TEvent: an auto-reset event. A Set that comes before the wait counts: the
// event stays signalled until one wait consumes it, and the wait that ends on
// it resets it. Reset drops a pending signal.
//
// Thread safety: Set, Reset and WaitFor may be called from any threads at once.
// The event must outlive every call into it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Platform {

// Result codes of a timed wait, with the values Windows gives them, since they
// appear in the log.
constexpr uint32_t kWaitObject0 = 0;    // the wait ended on the signal
constexpr uint32_t kWaitTimeout = 258;  // the time ran out

class TEvent {
 public:
  TEvent() = default;  // not signalled
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  // Waits at most ms for the signal; kWaitObject0 (signal consumed) or kWaitTimeout.
  uint32_t WaitFor(uint32_t ms);

 private:
  std::mutex Lock;
  std::condition_variable Signalled;
  bool State = false;  // guarded by Lock
};

}  // namespace Platform
