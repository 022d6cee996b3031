/*
 * Reads the filter text into lists of included and excluded identifier ranges. Terms are split at
 * commas, semicolons, spaces and tabs. Each term is an optional "!" followed by either one
 * hexadecimal identifier or "First-Last". Ranges collect in local vectors and replace the filter's
 * only when every term parses, so a failure leaves the filter unchanged.
 */
#include "filter/IdFilter.h"

#include <utility>

namespace {

constexpr uint32_t kMaxId = 0x1FFFFFFF;

bool IsSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal identifier, optionally with a 0x prefix.
bool ParseId(std::string_view text, uint32_t& id, std::string& why) {
  // A bare "0x" is not stripped; it then fails on its "x" as not hexadecimal.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) {
    why = "not a hexadecimal identifier";
    return false;
  }
  uint64_t value = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) {
      why = "not a hexadecimal identifier";
      return false;
    }
    value = value * 16 + static_cast<uint64_t>(d);
    // The check after each digit stops the value before it can grow further, so any number of
    // digits is handled: "200000000" fails on its ninth digit.
    if (value > kMaxId) {
      why = "beyond 1FFFFFFF";
      return false;
    }
  }
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

bool TIdFilter::Parse(std::string_view text, std::string& error) {
  std::vector<TRange> included;
  std::vector<TRange> excluded;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    if (at >= text.size()) break;
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view term = text.substr(at, end - at);
    at = end;

    auto fail = [&](const char* why) {
      // Appended piece by piece: "a" + b + "c" trips a false -Wrestrict in
      // g++ 12 at -O3.
      error.clear();
      error += '"';
      error.append(term);
      error += "\": ";
      error += why;
      return false;
    };
    std::string_view body = term;
    // The term is never empty here, because separators were skipped while at was below the size,
    // so front() always has a character.
    const bool exclude = body.front() == '!';
    if (exclude) body.remove_prefix(1);
    if (body.empty()) return fail("an identifier must follow \"!\"");
    TRange range;
    std::string why;
    const size_t dash = body.find('-');
    if (dash == std::string_view::npos) {
      if (!ParseId(body, range.First, why)) return fail(why.c_str());
      range.Last = range.First;
    } else {
      if (dash == 0) return fail("a range needs a start");
      if (dash + 1 == body.size()) return fail("a range needs an end");
      // A second dash lands in the end part and fails there as not hexadecimal, as in "1-2-3".
      if (!ParseId(body.substr(0, dash), range.First, why) || !ParseId(body.substr(dash + 1), range.Last, why))
        return fail(why.c_str());
      if (range.Last < range.First) return fail("the range runs backwards");
    }
    (exclude ? excluded : included).push_back(range);
  }
  // Empty or all-separator text leaves both lists empty, and everything then passes.
  Included = std::move(included);
  Excluded = std::move(excluded);
  error.clear();
  return true;
}
