/*
 * Checks the CAN bit-rate table. FillStrings appends its fifteen captions after whatever the
 * vector already holds. IndexOfRate and RateAt map rates and indexes both ways, giving -1 or 0
 * outside the table. TCanRateItem captions rates that are not in the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CanRateList.h"

namespace {

TEST(CanRateList, FillsTheFifteenCaptionsInOrderWithoutClearing) {
  const TCanRateList list;
  std::vector<std::string> captions{"kept"};
  // The vector already holds "kept", so the expectation shows that FillStrings appends rather than
  // clearing or overwriting.
  list.FillStrings(captions);
  const std::vector<std::string> expected{
      "kept",         "5 Kbit/sec",   "10 Kbit/sec",  "20 Kbit/sec",  "40 Kbit/sec",  "50 Kbit/sec",
      "80 Kbit/sec",  "100 Kbit/sec", "125 Kbit/sec", "200 Kbit/sec", "250 Kbit/sec", "400 Kbit/sec",
      "500 Kbit/sec", "666 Kbit/sec", "800 Kbit/sec", "1 Mbit/sec"};
  EXPECT_EQ(captions, expected);
  EXPECT_EQ(list.Count(), 15);
}

TEST(CanRateList, LooksUpRatesAndIndexes) {
  const TCanRateList list;
  EXPECT_EQ(list.IndexOfRate(250000), 9);
  EXPECT_EQ(list.IndexOfRate(5000), 0);
  EXPECT_EQ(list.IndexOfRate(1000000), 14);
  EXPECT_EQ(list.IndexOfRate(666000), 12);
  // A rate near a listed one (666666 beside 666000) misses just as 0, negative values and
  // INT32_MIN do: only exact matches count.
  for (int32_t absent : {12345, 0, -1, 666666, INT32_MIN}) EXPECT_EQ(list.IndexOfRate(absent), -1) << absent;

  EXPECT_EQ(list.RateAt(0), 5000u);
  EXPECT_EQ(list.RateAt(14), 1000000u);
  for (int32_t outside : {15, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(list.RateAt(outside), 0u) << outside;

  // This is a round trip. If a rate were listed twice, IndexOfRate would return the first index
  // for both, and the second index would fail here.
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.IndexOfRate(static_cast<int32_t>(list.RateAt(i))), i);
  }
}

TEST(CanRateItem, CaptionsOfRatesOutsideTheList) {
  const struct {
    uint32_t rate;
    const char* caption;
  } cases[] = {
      {2000000, "2 Mbit/sec"},   {1000500, "1 Mbit/sec"},  // below 1000 plays no role for Mbit
      {999000, "999 Kbit/sec"},  {1000, "1 Kbit/sec"},
      // under neither rule: the unit alone
      {1500000, " Mbit/sec"},    {4294967295u, " Mbit/sec"}, {12345, " Kbit/sec"},
      {999, "bit/sec"},          {0, "bit/sec"},
  };
  // Each rate gets its own item. The empty or bare-unit captions pin down the fall-through cases
  // listed in the table above.
  for (const auto& c : cases) EXPECT_EQ(TCanRateItem(c.rate).Caption(), c.caption) << c.rate;
}

}  // namespace
