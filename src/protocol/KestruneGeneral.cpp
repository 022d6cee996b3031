/*
 * Writes numbers as text by appending to the caller's string. Digits are produced least
 * significant first into a small local array and then pushed in reverse, so the only allocation is
 * the string's own growth. The string-returning forms wrap the append forms.
 */
#include "protocol/KestruneGeneral.h"

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

void AppendHexByte(std::string& out, uint8_t value) {
  out.push_back(kHexDigits[value >> 4]);
  out.push_back(kHexDigits[value & 0x0F]);
}

static void AppendHexPadded(std::string& out, uint32_t value, int minDigits) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexDigits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  // Padding zeros come first. HexPadded(0x1F, 3) collects F and 1, then writes "0" and "1F" to
  // give "01F"; a value with more digits than minDigits is written whole.
  for (int i = n; i < minDigits; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendHexId(std::string& out, uint32_t id, bool standard) {
  AppendHexPadded(out, id, standard ? 3 : 8);
}

void AppendDecimal(std::string& out, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void AppendDecimal(std::string& out, int32_t value) {
  if (value < 0) {
    out.push_back('-');
    // The negation is done in uint32_t so that INT32_MIN, whose magnitude 2147483648 does not fit
    // in int32_t, still prints correctly.
    AppendDecimal(out, static_cast<uint32_t>(0u - static_cast<uint32_t>(value)));
  } else {
    AppendDecimal(out, static_cast<uint32_t>(value));
  }
}

std::string HexByte(uint8_t value) {
  std::string s;
  AppendHexByte(s, value);
  return s;
}

std::string HexPadded(uint32_t value, int minDigits) {
  std::string s;
  AppendHexPadded(s, value, minDigits);
  return s;
}

std::string HexId(uint32_t id, bool standard) { return HexPadded(id, standard ? 3 : 8); }
