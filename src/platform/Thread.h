#pragma once
// TThread: a worker thread object. It is created suspended, runs its Execute
// once after Resume, can be waited for with a time-out, and is released with
// Release, which waits without limit for the end before deleting.
//
// Why Release and not delete: a derived object's members are destroyed before
// the base destructor runs, so waiting in ~TThread would let Execute run on a
// half-destroyed object. Owners hold workers in a TThreadPtr, which releases.
// ~TThread still waits for a running thread as a last line of defence.
//
// Thread safety: Resume, WaitFor and Release are called by the owning thread
// only. Execute runs on the new thread. Everything the owner wrote before
// Resume is visible to Execute; everything Execute did is visible to the owner
// once WaitFor has returned true or Release has waited.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform {

class TThread {
 public:
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Lets the suspended thread run. Further calls do nothing.
  void Resume();
  // Waits at most ms for Execute to have returned. True when it has; false on
  // time-out and for a thread that was never resumed.
  bool WaitFor(uint32_t ms);
  // Waits without limit for the end of a resumed thread, then deletes it.
  static void Release(TThread* thread);

 protected:
  TThread() = default;  // suspended
  virtual void Execute() = 0;
  // Raises the calling thread one priority step above normal where the system
  // allows it without privileges; failure is ignored.
  static void RaiseCurrentThreadPriority();

 private:
  void Run();
  void Join();

  std::thread Worker;
  std::mutex Lock;
  std::condition_variable EndedChanged;
  bool Ended = false;  // guarded by Lock
};

struct TThreadRelease {
  void operator()(TThread* thread) const { TThread::Release(thread); }
};

// An owning pointer to a worker that releases it (end, then delete).
template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadRelease>;

}  // namespace Platform
