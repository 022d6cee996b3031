// The coalescing wake-up: no notification is lost, a flood of them costs the
// waiter few wake-ups, and a stop request ends a wait.

#include "platform/Wakeup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

#include "platform/Signals.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Platform::TWakeup;
using TResult = Platform::TWakeup::TResult;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WakeupTest, NotificationsBeforeTheWaitMergeIntoOneWakeUp) {
  TWakeup wakeup;
  for (int i = 0; i < 1000; ++i) wakeup.Notify();
  auto start = Clock::now();
  EXPECT_EQ(wakeup.Wait(5000), TResult::Notified);
  EXPECT_LT(MsSince(start), 1000);
  start = Clock::now();
  EXPECT_EQ(wakeup.Wait(50), TResult::Timeout);
  EXPECT_GE(MsSince(start), 45);
  EXPECT_EQ(wakeup.Wait(0), TResult::Timeout);
}

TEST(WakeupTest, NotificationFromAnotherThreadWakesASleepingWaiter) {
  TWakeup wakeup;
  std::thread producer([&wakeup] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wakeup.Notify();
  });
  const auto start = Clock::now();
  EXPECT_EQ(wakeup.Wait(-1), TResult::Notified);
  EXPECT_GE(MsSince(start), 40);
  producer.join();
}

// A producer that publishes items and notifies after each, against a waiter
// that takes what is new after every wake-up: the waiter always ends up with
// every item (a lost notification would leave it asleep with items untaken),
// and wakes far less often than items come.
TEST(WakeupTest, WaiterSeesEveryItemOfAFloodWithFewWakeUps) {
  constexpr uint32_t kItems = 200000;
  TWakeup wakeup;
  std::atomic<uint32_t> published{0};
  std::thread producer([&] {
    for (uint32_t i = 1; i <= kItems; ++i) {
      published.store(i, std::memory_order_release);
      wakeup.Notify();
    }
  });
  uint32_t taken = 0;
  uint32_t wakeUps = 0;
  while (taken < kItems) {
    // Generous: a lost notification shows as this time-out, not as a hang.
    ASSERT_EQ(wakeup.Wait(30000), TResult::Notified) << "asleep with " << taken << " of " << kItems << " taken";
    ++wakeUps;
    taken = published.load(std::memory_order_acquire);
  }
  producer.join();
  EXPECT_EQ(taken, kItems);
  EXPECT_LT(wakeUps, kItems / 2) << "notifications were not merged";
}

#if !defined(_WIN32)
// SIGTERM sent to this thread, which blocks it once the stop request exists:
// it stays pending until the wait takes it.
TEST(WakeupTest, StopRequestEndsTheWaitAndWinsOverAPendingNotification) {
  Platform::TStopRequest stop;
  TWakeup wakeup;
  std::raise(SIGTERM);
  wakeup.Notify();
  EXPECT_EQ(wakeup.Wait(5000, &stop), TResult::Stop);
  EXPECT_EQ(stop.Signal(), SIGTERM);
  // The request stays; the notification is still there for a wait without one.
  EXPECT_EQ(wakeup.Wait(0, &stop), TResult::Stop);
  EXPECT_EQ(wakeup.Wait(0), TResult::Notified);
}

// One more descriptor to wake for (a port monitor's, while an unplugged
// adapter is awaited): it wakes a sleeping waiter, is left for its owner to
// read, and counts after a pending notification.
TEST(WakeupTest, AlsoHandleWakesTheWaiterAndIsLeftToItsOwner) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TWakeup wakeup;
  EXPECT_EQ(wakeup.Wait(20, nullptr, fds[0]), TResult::Timeout);
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char byte = 1;
    EXPECT_EQ(::write(fds[1], &byte, 1), 1);
  });
  const auto start = Clock::now();
  EXPECT_EQ(wakeup.Wait(-1, nullptr, fds[0]), TResult::Handle);
  EXPECT_GE(MsSince(start), 40);
  device.join();
  EXPECT_EQ(wakeup.Wait(0, nullptr, fds[0]), TResult::Handle) << "not read by the wait";
  wakeup.Notify();
  EXPECT_EQ(wakeup.Wait(0, nullptr, fds[0]), TResult::Notified);
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_EQ(wakeup.Wait(0, nullptr, fds[0]), TResult::Timeout);
  ::close(fds[0]);
  ::close(fds[1]);
}
#endif

}  // namespace
