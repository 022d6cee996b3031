// The worker thread object and the auto-reset event.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using Platform::kWaitObject0;
using Platform::kWaitTimeout;
using Platform::TEvent;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(EventTest, SignalSetBeforeTheWaitCountsAndIsConsumedOnce) {
  TEvent event;
  event.Set();
  event.Set();  // not counted twice
  auto start = Clock::now();
  EXPECT_EQ(event.WaitFor(1000), kWaitObject0);
  EXPECT_LT(MsSince(start), 500);
  start = Clock::now();
  EXPECT_EQ(event.WaitFor(50), kWaitTimeout);
  EXPECT_GE(MsSince(start), 45);
}

TEST(EventTest, ResetDropsAPendingSignal) {
  TEvent event;
  event.Set();
  event.Reset();
  EXPECT_EQ(event.WaitFor(20), kWaitTimeout);
}

TEST(EventTest, SetFromAnotherThreadEndsTheWait) {
  TEvent event;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    event.Set();
  });
  const auto start = Clock::now();
  EXPECT_EQ(event.WaitFor(5000), kWaitObject0);
  EXPECT_LT(MsSince(start), 2500);
  setter.join();
}

// Execute writes into the derived object's own members after a pause: a
// release that deleted before waiting would let it write into freed memory
// (AddressSanitizer) or race with the destruction (ThreadSanitizer).
class TSlowWorker : public Platform::TThread {
 public:
  TSlowWorker(std::atomic<int>& runs, int pauseMs) : Runs(runs), PauseMs(pauseMs) {}

 protected:
  void Execute() override {
    Runs.fetch_add(1);
    RaiseCurrentThreadPriority();  // must not fail or throw without privileges
    std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    Notes.assign(1000, 'x');
  }

 private:
  std::atomic<int>& Runs;
  int PauseMs;
  std::string Notes;
};

TEST(ThreadTest, CreatedSuspendedRunsOnceAfterResume) {
  std::atomic<int> runs{0};
  Platform::TThreadPtr<TSlowWorker> worker(new TSlowWorker(runs, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(worker->WaitFor(10)) << "a thread that was never resumed has not ended";
  worker->Resume();
  worker->Resume();
  EXPECT_TRUE(worker->WaitFor(5000));
  EXPECT_EQ(runs.load(), 1);
  const auto start = Clock::now();
  EXPECT_TRUE(worker->WaitFor(1000)) << "waiting for an ended thread returns at once";
  EXPECT_LT(MsSince(start), 500);
}

TEST(ThreadTest, TimedWaitGivesUpAndReleaseWaitsForTheEnd) {
  std::atomic<int> runs{0};
  Platform::TThreadPtr<TSlowWorker> worker(new TSlowWorker(runs, 200));
  worker->Resume();
  EXPECT_FALSE(worker->WaitFor(20));
  worker.reset();  // must wait for Execute to finish with the object
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, ReleasingANeverResumedThreadDoesNotWait) {
  std::atomic<int> runs{0};
  Platform::TThreadPtr<TSlowWorker> worker(new TSlowWorker(runs, 0));
  worker.reset();
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
