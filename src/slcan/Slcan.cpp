/*
 * Formats trace entries as SLCAN frame lines and classifies SLCAN command lines. FormatSlcanFrame
 * writes into the caller's buffer and returns the length, with no terminating zero;
 * ParseSlcanCommand checks a command's shape and argument only, returning a default TSlcanCommand
 * for anything it does not accept.
 */
#include "slcan/Slcan.h"

#include "store/KestruneTrace.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

char* PutHex(char* out, uint32_t value, int digits) {
  // Fills from the right: digit i gets the nibble 4*(digits-1-i) bits up, so 0x1A3 with 3 digits
  // gives "1A3".
  for (int i = digits - 1; i >= 0; --i) out[i] = kHex[(value >> (4 * (digits - 1 - i))) & 0xF];
  return out + digits;
}

// Empty text passes; the callers check the length first.
bool IsHexDigits(std::string_view text) {
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

constexpr uint32_t kStandardRates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};

}  // namespace

// At most 31 chars: 'T', 8 id digits, the DLC, 16 data digits, 4 stamp digits and '\r'.
size_t FormatSlcanFrame(const TKestruneTraceItem& item, bool timeStamp, char* out) {
  char* p = out;
  const bool remote = item.Remote();
  if (item.Standard()) {
    *p++ = remote ? 'r' : 't';
    p = PutHex(p, item.Id() & 0x7FFu, 3);
  } else {
    *p++ = remote ? 'R' : 'T';
    p = PutHex(p, item.Id() & 0x1FFFFFFFu, 8);
  }
  // A DLC above 8 is written as 8, so at most 8 data bytes follow.
  const int dlc = item.Dlc() > 8 ? 8 : item.Dlc();
  *p++ = static_cast<char>('0' + dlc);
  if (!remote) {
    for (int i = 0; i < dlc; ++i) p = PutHex(p, item.Data(i), 2);
  }
  // Milliseconds modulo kSlcanStampPeriodMs, as four hex digits.
  if (timeStamp) p = PutHex(p, item.TimeStamp() % kSlcanStampPeriodMs, 4);
  *p++ = '\r';
  return static_cast<size_t>(p - out);
}

uint32_t SlcanStandardRate(int index) {
  // Indexes 0 to 8, as for S0 to S8, give 10 kbit/s to 1 Mbit/s; any other gives 0.
  return index >= 0 && index < 9 ? kStandardRates[index] : 0;
}

TSlcanCommand ParseSlcanCommand(std::string_view line) {
  using K = TSlcanCommandKind;
  if (line.empty()) return {};
  const std::string_view rest = line.substr(1);
  switch (line[0]) {
    case 't':
    case 'T':
    case 'r':
    case 'R':
      // Frame lines are only classified here; their id and data are not checked.
      return {K::Transmit, 0};
    case 'O':
      return rest.empty() ? TSlcanCommand{K::Open, 0} : TSlcanCommand{};
    case 'L':
      return rest.empty() ? TSlcanCommand{K::ListenOnly, 0} : TSlcanCommand{};
    case 'C':
      return rest.empty() ? TSlcanCommand{K::Close, 0} : TSlcanCommand{};
    case 'V':
      return rest.empty() ? TSlcanCommand{K::Version, 0} : TSlcanCommand{};
    case 'v':
      return rest.empty() ? TSlcanCommand{K::DetailedVersion, 0} : TSlcanCommand{};
    case 'N':
      return rest.empty() ? TSlcanCommand{K::SerialNumber, 0} : TSlcanCommand{};
    case 'F':
      return rest.empty() ? TSlcanCommand{K::Status, 0} : TSlcanCommand{};
    case 'S':
      // Exactly one digit 0 to 8, kept as the index for SlcanStandardRate.
      if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '8') return {K::SetRate, rest[0] - '0'};
      return {};
    case 's':
      return rest.size() == 4 && IsHexDigits(rest) ? TSlcanCommand{K::BitTiming, 0} : TSlcanCommand{};
    case 'Z':
      if (rest == "0" || rest == "1") return {K::TimeStamps, rest[0] - '0'};
      return {};
    case 'X':
      // X alone is accepted too; the argument is not kept.
      if (rest.empty() || rest == "0" || rest == "1") return {K::AutoPoll, 0};
      return {};
    case 'M':
    case 'm':
      return rest.size() == 8 && IsHexDigits(rest) ? TSlcanCommand{K::Acceptance, 0} : TSlcanCommand{};
    default:
      return {};
  }
}
