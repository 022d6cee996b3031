/*
 * Checks StrToIntDef against its integer rule, with a sentinel default that shows when text is
 * rejected, and checks the hex and decimal text helpers.
 */
#include <gtest/gtest.h>

#include "config/Common.h"
#include "protocol/KestruneGeneral.h"

namespace {

struct IntCase {
  const char* text;
  int32_t expected;  // kDef means "no integer"
};
// No case parses to this value, so getting it back can only mean the fallback was used.
constexpr int32_t kDef = 424242;

// Leading spaces, a sign on decimals, and $, 0x or x hex prefixes are accepted, and hex up to 32
// bits wraps, so $FFFFFFFF gives -1; a sign before hex, trailing text, tabs and overflow are
// rejected.
TEST(StrToIntDef, FollowsTheIntegerRule) {
  const IntCase cases[] = {
      {"125000", 125000},      {"  -42", -42},          {"+7", 7},
      {"0", 0},                {"-0", 0},               {"007", 7},
      {"$3D090", 250000},      {"0x3D090", 250000},     {"0X3d090", 250000},
      {"x3D090", 250000},      {"X3D090", 250000},      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"  $10", 16},           {"$00000000FF", 255},
      // no integers
      {"2147483648", kDef},    {"-2147483649", kDef},   {"$100000000", kDef},
      {"-$10", kDef},          {"+0x10", kDef},         {"125000x", kDef},
      {"12 ", kDef},           {"", kDef},              {"   ", kDef},
      {"$", kDef},             {"0x", kDef},            {"-", kDef},
      {"abc", kDef},           {"\t5", kDef},           {"1.5", kDef},
      {"0x-1", kDef},          {"99999999999999999999", kDef},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(StrToIntDef(c.text, kDef), c.expected) << '"' << c.text << '"';
  }
}

TEST(TextRules, HexAndDecimal) {
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexByte(0xFF), "FF");
  // Passing true pads to at least three digits, false to eight.
  EXPECT_EQ(HexId(0x5, true), "005");
  EXPECT_EQ(HexId(0x5, false), "00000005");
  EXPECT_EQ(HexId(0x1234, true), "1234");
  EXPECT_EQ(HexId(0xFFFFFFFFu, true), "FFFFFFFF");
  EXPECT_EQ(HexId(0, true), "000");
  std::string s;
  AppendDecimal(s, 4294967295u);
  s += ' ';
  AppendDecimal(s, int32_t{-2147483647 - 1});
  s += ' ';
  AppendDecimal(s, uint32_t{0});
  EXPECT_EQ(s, "4294967295 -2147483648 0");
}

}  // namespace
