#pragma once
// TWakeup: lets one thread sleep until another has news for it, without
// polling. Producers call Notify as often as they like; notifications made
// while one is already pending merge into it, so a flood of frames costs the
// waiter one wake-up, not one per frame, and the producer one atomic exchange
// per call (a system call only for the first after each wake-up). Notify
// never blocks and never allocates.
//
//   Platform::TWakeup news;              // manager.SetWatcher(&news)
//   for (;;) {
//     TakeWhatIsNew();
//     if (news.Wait(-1, &stop) == Platform::TWakeup::TResult::Stop) break;
//   }
//
// A notification is never lost: one made at any time after Wait returned
// Notified (even while the waiter is still taking what was new) makes the
// next Wait return at once. So the waiter takes what is new after each Wait,
// and may now and then find nothing (a notification for news it had already
// taken).
//
// Thread safety: Notify may be called from any threads at once. Wait belongs
// to one thread at a time, the waiter, which with a stop request must be the
// thread that constructed that TStopRequest. The object outlives every call.

#include <atomic>
#include <cstdint>

namespace Platform {

class TStopRequest;

class TWakeup {
 public:
  TWakeup();
  ~TWakeup();
  TWakeup(const TWakeup&) = delete;
  TWakeup& operator=(const TWakeup&) = delete;

  void Notify();

  enum class TResult { Notified, Stop, Timeout, Handle };
  // Sleeps until a notification is pending, `stop` (when given) has a stop
  // request, or ms have passed (negative: no limit); a pending notification
  // is consumed. A stop request wins over a notification that is pending at
  // the same time; the request stays visible to `stop` afterwards.
  //
  // `also`, when not -1, is one more thing to wake for (Handle): a descriptor
  // that becomes readable on POSIX, an event that becomes signalled on
  // Windows, such as a TPortMonitor's Handle(). It is not consumed on POSIX
  // (the owner reads it); a Windows auto-reset event is reset by the wait.
  // It counts after the stop request and a pending notification.
  TResult Wait(int ms, TStopRequest* stop = nullptr, intptr_t also = -1);

  // When the system could not provide what a wait watches, waits fall back
  // to looking this often.
  static constexpr int kFallbackSliceMs = 10;

 private:
  // True from the Notify that raised the handle until the Wait that consumes it.
  std::atomic<bool> Pending{false};
  // POSIX: the read and write ends of a pipe that holds at most a byte or
  // two; Windows: an auto-reset event, unused. -1 when there is none.
  intptr_t Handles[2] = {-1, -1};
};

}  // namespace Platform
