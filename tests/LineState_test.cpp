// The line's state as the reader reports it: silence is never a loss, a loss
// needs reads that go on failing, and the order of rates tried by detection.

#include "connection/LineState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "config/CanRateList.h"
#include "connection/RateDetection.h"

namespace {

constexpr uint32_t kSilent = TLineMonitor::kSilentAfterMs;

TEST(LineMonitorTest, SilenceMakesALineSilentButNeverLost) {
  TLineMonitor line;
  line.Reset(1000);
  EXPECT_EQ(line.Status(1000), (TLineStatus{TLineState::Receiving, 1000}));
  EXPECT_EQ(line.Status(1000 + kSilent - 1), (TLineStatus{TLineState::Receiving, 1000}));
  EXPECT_EQ(line.Status(1000 + kSilent), (TLineStatus{TLineState::Silent, 1000}));
  // Hours of silence, idle reads now and then: still only silent.
  for (int i = 0; i < 1000; ++i) line.ReadIdle();
  EXPECT_EQ(line.Status(1000 + 3'600'000), (TLineStatus{TLineState::Silent, 1000}));
  EXPECT_FALSE(line.IsLost());
  line.BytesArrived(3'700'000);
  EXPECT_EQ(line.Status(3'700'010), (TLineStatus{TLineState::Receiving, 3'700'000}));
}

TEST(LineMonitorTest, TicksWrapAndABytesStampAheadOfNowIsReceiving) {
  TLineMonitor line;
  line.Reset(UINT32_MAX - 100);
  EXPECT_EQ(line.Status(UINT32_MAX - 100 + kSilent).State, TLineState::Silent);  // wrapped past 0
  line.BytesArrived(50);
  EXPECT_EQ(line.Status(60).State, TLineState::Receiving);
  // The reader stamped a byte just after the caller read the clock.
  EXPECT_EQ(line.Status(45).State, TLineState::Receiving);
}

// Each case: the ticks of the reader's reads, 'F' failed, 'B' got bytes, 'I'
// came back empty; the tick at which the line counts as lost, if it does.
TEST(LineMonitorTest, OnlyFailuresThatPersistMakeTheLineLost) {
  struct TRead {
    char Kind;
    uint32_t Tick;
  };
  struct TCase {
    const char* Name;
    std::vector<TRead> Reads;
    std::optional<uint32_t> LostAt;
  };
  const TCase cases[] = {
      {"a hung-up line: a failure every 50 ms", {{'F', 0}, {'F', 50}, {'F', 100}, {'F', 150}, {'F', 200}, {'F', 250}, {'F', 300}}, 250},
      {"one failure", {{'F', 0}}, std::nullopt},
      {"a burst of failures quicker than the time it must last", {{'F', 0}, {'F', 1}, {'F', 2}, {'F', 3}, {'F', 4}}, std::nullopt},
      {"three failures however long", {{'F', 0}, {'F', 5000}, {'F', 10000}}, std::nullopt},
      {"bytes between the failures", {{'F', 0}, {'F', 100}, {'F', 200}, {'B', 250}, {'F', 300}, {'F', 400}, {'F', 500}}, std::nullopt},
      {"an empty read between the failures", {{'F', 0}, {'F', 100}, {'I', 150}, {'F', 200}, {'F', 300}, {'F', 400}}, std::nullopt},
      {"failures again after bytes", {{'F', 0}, {'B', 10}, {'F', 20}, {'F', 70}, {'F', 120}, {'F', 170}, {'F', 270}}, 270},
      {"across the tick counter's wrap", {{'F', UINT32_MAX - 100}, {'F', UINT32_MAX - 50}, {'F', UINT32_MAX}, {'F', 49}, {'F', 149}}, 149},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLineMonitor line;
    line.Reset(c.Reads.front().Tick);
    std::optional<uint32_t> lostAt;
    for (const TRead& read : c.Reads) {
      if (read.Kind == 'B') line.BytesArrived(read.Tick);
      if (read.Kind == 'I') line.ReadIdle();
      if (read.Kind == 'F' && line.ReadFailed(read.Tick)) {
        EXPECT_FALSE(lostAt) << "reported lost twice";
        lostAt = read.Tick;
      }
    }
    EXPECT_EQ(lostAt, c.LostAt);
    EXPECT_EQ(line.IsLost(), c.LostAt.has_value());
    if (c.LostAt) {
      EXPECT_EQ(line.Status(*c.LostAt + 10), (TLineStatus{TLineState::Lost, *c.LostAt}));
      // Bytes from a line already lost (a read that raced the loss) do not bring it back.
      line.BytesArrived(*c.LostAt + 20);
      EXPECT_EQ(line.Status(*c.LostAt + 30).State, TLineState::Lost);
    }
  }
}

TEST(LineMonitorTest, ResetStartsAFreshConnection) {
  TLineMonitor line;
  line.Reset(0);
  for (uint32_t t = 0; t <= 400; t += 50) line.ReadFailed(t);
  ASSERT_TRUE(line.IsLost());
  line.Reset(5000);
  EXPECT_EQ(line.Status(5001), (TLineStatus{TLineState::Receiving, 5000}));
  // The failure count starts from nothing too.
  EXPECT_FALSE(line.ReadFailed(5100));
  EXPECT_FALSE(line.ReadFailed(5200));
  EXPECT_FALSE(line.ReadFailed(5300));
  EXPECT_TRUE(line.ReadFailed(5400));
}

TEST(RateDetectionTest, TriesEveryListedRateOnceTheCommonOnesFirst) {
  const std::vector<int32_t> rates = DetectionRates();
  ASSERT_EQ(rates.size(), 15u);
  EXPECT_EQ(std::vector<int32_t>(rates.begin(), rates.begin() + 4), (std::vector<int32_t>{500000, 250000, 125000, 1000000}));
  EXPECT_TRUE(std::is_sorted(rates.begin() + 4, rates.end(), std::greater<>())) << "the rest from the fastest down";
  const TCanRateList list;
  std::set<int32_t> listed;
  for (int32_t i = 0; i < list.Count(); ++i) listed.insert(static_cast<int32_t>(list.RateAt(i)));
  EXPECT_EQ(std::set<int32_t>(rates.begin(), rates.end()), listed);
}

}  // namespace
