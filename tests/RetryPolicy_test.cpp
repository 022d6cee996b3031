// When a lost adapter's port is tried again: at once, on device events, and
// after failed tries at 1 s, or backing off 1, 2, 4, 8 s while the adapter
// stays mute.

#include "connection/RetryPolicy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using O = TRetryOutcome;

// Each row: the outcomes of the tries in turn, and the wait after each.
struct TRow {
  const char* Name;
  std::vector<O> Outcomes;
  std::vector<uint32_t> WaitsMs;
};

const TRow kRows[] = {
    {"port away", {O::PortMissing, O::PortMissing, O::PortMissing}, {1000, 1000, 1000}},
    {"adapter mute", {O::NoAnswer, O::NoAnswer, O::NoAnswer, O::NoAnswer, O::NoAnswer, O::NoAnswer},
     {1000, 2000, 4000, 8000, 8000, 8000}},
    {"mute, then away again starts over", {O::NoAnswer, O::NoAnswer, O::PortMissing, O::NoAnswer},
     {1000, 2000, 1000, 1000}},
};

TEST(RetryPolicyTest, WaitsAfterEachFailedTry) {
  for (const TRow& row : kRows) {
    SCOPED_TRACE(row.Name);
    TRetryPolicy retry;
    uint32_t now = 5000;
    retry.Begin(now);
    EXPECT_TRUE(retry.Due(now)) << "the first try comes at once";
    for (size_t i = 0; i < row.Outcomes.size(); ++i) {
      retry.Tried(row.Outcomes[i], now);
      EXPECT_TRUE(retry.Waiting());
      EXPECT_EQ(retry.MsUntilTry(now), static_cast<int>(row.WaitsMs[i])) << "after try " << i + 1;
      EXPECT_FALSE(retry.Due(now + row.WaitsMs[i] - 1));
      now += row.WaitsMs[i];
      EXPECT_TRUE(retry.Due(now));
    }
  }
}

TEST(RetryPolicyTest, DeviceEventTriesAtOnceAndConnectingEndsTheWait) {
  TRetryPolicy retry;
  EXPECT_FALSE(retry.Due(0)) << "nothing is due before a loss";
  retry.DeviceEvent(0);
  EXPECT_FALSE(retry.Waiting());
  retry.Begin(100);
  for (int i = 0; i < 3; ++i) retry.Tried(O::NoAnswer, 100);
  EXPECT_EQ(retry.MsUntilTry(100), 4000);
  retry.DeviceEvent(900);
  EXPECT_TRUE(retry.Due(900));
  retry.Tried(O::NoAnswer, 900);
  EXPECT_EQ(retry.MsUntilTry(900), 8000) << "an event keeps the back-off";
  retry.Tried(O::Connected, 1000);
  EXPECT_FALSE(retry.Waiting());
  EXPECT_FALSE(retry.Due(100000));
  // A new loss starts from the beginning.
  retry.Begin(200000);
  retry.Tried(O::NoAnswer, 200000);
  EXPECT_EQ(retry.MsUntilTry(200000), 1000);
}

TEST(RetryPolicyTest, TicksWrap) {
  TRetryPolicy retry;
  const uint32_t now = UINT32_MAX - 300;
  retry.Begin(now);
  retry.Tried(O::NoAnswer, now);
  EXPECT_EQ(retry.MsUntilTry(now), 1000);
  EXPECT_FALSE(retry.Due(now + 999));  // past 0
  EXPECT_TRUE(retry.Due(now + 1000));
}

}  // namespace
