/*
 * Tests the slcan text protocol. FormatSlcanFrame turns a frame into one command line,
 * ParseSlcanCommand sorts a received line into a command kind with a numeric argument, and
 * TSlcanLineReader splits a byte stream, fed in arbitrary chunks, into lines. Formatting writes
 * into a caller's buffer of kSlcanMaxFrameChars and returns the length. The reader keeps a partial
 * line between Feed calls and hands each finished line to a callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slcan/Slcan.h"
#include "store/KestruneTrace.h"

namespace {

// Copies at most eight data bytes, so a case can give a DLC above 8 without writing past Data.
TCanFrame Frame(uint32_t id, bool standard, bool remote, int32_t dlc, std::vector<uint8_t> data,
                uint32_t tick = 0) {
  TCanFrame frame;
  frame.Id = id;
  frame.Standard = standard;
  frame.Remote = remote;
  frame.Dlc = dlc;
  for (size_t i = 0; i < data.size() && i < 8; ++i) frame.Data[i] = data[i];
  frame.TimeStamp = tick;
  return frame;
}

std::string Line(const TCanFrame& frame, bool stamps) {
  char out[kSlcanMaxFrameChars];
  return std::string(out, FormatSlcanFrame(TKestruneTraceItem(frame), stamps, out));
}

// The header's table, and what the adapter's wire may carry beyond slcan's
// range: identifiers wider than their kind, DLC above 8, stamps past a minute.
TEST(Slcan, WritesEachKindOfFrame) {
  struct TCase {
    TCanFrame Frame;
    bool Stamps;
    std::string Want;
  };
  // Stamps wrap at a minute: 61234 ms is written as 1234 (hex 04D2) and 120000 as 0000. A DLC of
  // 15 or 200 is written as 8. Remote frames keep their DLC but carry no data. Identifiers keep
  // only their low 11 or 29 bits, so 0xFFFFF800 becomes 000.
  const std::vector<TCase> cases = {
      {Frame(0x123, true, false, 2, {0x11, 0x22}), false, "t12321122\r"},
      {Frame(0x12345678, false, false, 1, {0xAA}), false, "T123456781AA\r"},
      {Frame(0x7FF, true, true, 8, {1, 2}), false, "r7FF8\r"},
      {Frame(0xABCD, false, true, 0, {}), false, "R0000ABCD0\r"},
      {Frame(0x0, true, false, 0, {}, 61234), true, "t000004D2\r"},
      {Frame(0x1FFFFFFF, false, false, 8, {0, 1, 2, 3, 4, 5, 0xFE, 0xFF}, 59999), true,
       "T1FFFFFFF80001020304 05FEFFEA5F\r"},
      {Frame(0xFFFFF800, true, false, 1, {9}), false, "t000109\r"},           // cut to 11 bits
      {Frame(0xE0000001, false, false, 0, {}), false, "T000000010\r"},        // cut to 29 bits
      {Frame(0x100, true, false, 15, {1, 2, 3, 4, 5, 6, 7, 8}), false, "t100801020304050607 08\r"},
      {Frame(0x100, true, true, 200, {}, 120000), true, "r1008 0000\r"},
  };
  for (const TCase& c : cases) {
    std::string want = c.Want;
    std::erase(want, ' ');  // spaces above only for reading
    EXPECT_EQ(Line(c.Frame, c.Stamps), want);
    EXPECT_LE(want.size(), kSlcanMaxFrameChars);
  }
}

TEST(Slcan, ParsesCommandsStrictly) {
  using K = TSlcanCommandKind;
  struct TCase {
    const char* Line;
    K Kind;
    int Arg;
  };
  // Strict means nothing may follow the command: a trailing space or an extra digit is invalid. S
  // takes one digit from 0 to 8, s takes four hex digits, and M and m take eight hex digits in
  // either case. X gives AutoPoll with argument 0 both alone and with 1.
  const std::vector<TCase> cases = {
      {"O", K::Open, 0},          {"L", K::ListenOnly, 0},     {"C", K::Close, 0},
      {"S0", K::SetRate, 0},      {"S8", K::SetRate, 8},       {"s031C", K::BitTiming, 0},
      {"V", K::Version, 0},       {"v", K::DetailedVersion, 0}, {"N", K::SerialNumber, 0},
      {"F", K::Status, 0},        {"Z1", K::TimeStamps, 1},    {"Z0", K::TimeStamps, 0},
      {"X", K::AutoPoll, 0},      {"X1", K::AutoPoll, 0},      {"M00000000", K::Acceptance, 0},
      {"mFFFFffff", K::Acceptance, 0}, {"t1230", K::Transmit, 0}, {"R", K::Transmit, 0},
      {"", K::Invalid, 0},        {"O ", K::Invalid, 0},       {"S9", K::Invalid, 0},
      {"S", K::Invalid, 0},       {"S10", K::Invalid, 0},      {"s03", K::Invalid, 0},
      {"Z", K::Invalid, 0},       {"Z01", K::Invalid, 0},      {"X2", K::Invalid, 0},
      {"M0000000G", K::Invalid, 0}, {"o", K::Invalid, 0},      {"\x7f", K::Invalid, 0},
  };
  for (const TCase& c : cases) {
    const TSlcanCommand got = ParseSlcanCommand(c.Line);
    EXPECT_EQ(got.Kind, c.Kind) << c.Line;
    EXPECT_EQ(got.Arg, c.Arg) << c.Line;
  }
  // A rate index outside the S table comes back as 0.
  EXPECT_EQ(SlcanStandardRate(6), 500000u);
  EXPECT_EQ(SlcanStandardRate(9), 0u);
}

TEST(Slcan, CutsLinesAcrossFeedsAndBoundsOverlongOnes) {
  TSlcanLineReader reader;
  std::vector<std::string> lines;
  auto feed = [&](const std::string& bytes) {
    return reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                       [&](std::string_view line) { lines.emplace_back(line); });
  };
  // Feed returns the number of lines finished in that call. The \n after \r yields no line of its
  // own, and in the next feed "\r\r" first ends the pending "O" and then gives an empty line.
  EXPECT_EQ(feed("S6\r\nO"), 1u);
  EXPECT_EQ(feed("\r\r"), 2u);
  EXPECT_EQ(feed(std::string(1000, 'O') + "\rF\r"), 2u);  // too long: one empty line, and the next is whole
  // A line of exactly kMaxLineChars still comes through whole.
  const std::string exact(TSlcanLineReader::kMaxLineChars, 'x');
  feed(exact + "\r");
  EXPECT_EQ(lines, (std::vector<std::string>{"S6", "O", "", "", "F", exact}));
}

}  // namespace
