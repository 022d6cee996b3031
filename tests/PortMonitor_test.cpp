#include <gtest/gtest.h>

#include <chrono>

#include "platform/PortMonitor.h"

namespace {

TEST(PortMonitor, TakeChangeWithNothingPendingReturnsAtOnce) {
  const std::unique_ptr<Platform::TPortMonitor> monitor = Platform::CreatePortMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_GE(monitor->Handle(), 0);
  const auto start = std::chrono::steady_clock::now();
  // A device may come or go on the machine meanwhile; the second call has
  // nothing left to take then.
  monitor->TakeChange();
  EXPECT_FALSE(monitor->TakeChange());
  // Generous: a blocking read would wait until a device is plugged in.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
