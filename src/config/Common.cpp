/*
 * Holds AppDir and StrToIntDef. Both the hex and the decimal branch build the value in 64 bits and
 * return def at the first bad digit or once the value passes its limit.
 */
#include "config/Common.h"

std::string AppDir;

namespace {
// -1 marks a non-hex character; the caller then returns def.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int32_t StrToIntDef(std::string_view text, int32_t def) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string_view s = text.substr(i);
  if (s.empty()) return def;

  size_t prefix = 0;
  // A lone "0" is decimal, since the two-character prefix needs a second character.
  if (s[0] == '$' || s[0] == 'x' || s[0] == 'X') {
    prefix = 1;
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    prefix = 2;
  }
  if (prefix != 0) {
    std::string_view digits = s.substr(prefix);
    if (digits.empty()) return def;
    uint64_t value = 0;
    for (char c : digits) {
      const int d = HexValue(c);
      if (d < 0) return def;
      value = value * 16 + static_cast<uint64_t>(d);
      // Checked after every digit, so the 64-bit value never overflows; "$100000000" fails on its
      // ninth digit.
      if (value > 0xFFFFFFFFull) return def;
    }
    // The 32-bit pattern is kept, so "$FFFFFFFF" gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return def;
  uint64_t value = 0;
  // One more for a negative number, since -2147483648 fits but 2147483648 does not.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  for (char c : s) {
    if (c < '0' || c > '9') return def;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) return def;
  }
  // For 2147483648 the unsigned negation gives the pattern 0x80000000, which is -2147483648.
  return negative ? static_cast<int32_t>(0 - value) : static_cast<int32_t>(value);
}
