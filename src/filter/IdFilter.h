#pragma once
// The identifier filter of the filter box: identifiers and ranges in hex,
// separated by commas or blanks; a leading "!" excludes. A frame passes when
// it matches no excluding term and, if there is any including term, at least
// one of those. Identifiers compare by value, whatever their kind.
//
//   text                   passes                          error
//   ""                     everything
//   "100-1FF, 7E8"         100..1FF and 7E8
//   "!7DF"                 everything but 7DF
//   "100-1FF !150"         100..1FF except 150
//   "18fef100"             18FEF100 (either case)
//   "0x7E8"                7E8 (a "0x" prefix is allowed)
//   "100-"                                                 "100-": a range needs an end
//   "1FF-100"                                              "1FF-100": the range runs backwards
//   "7G8"                                                  "7G8": not a hexadecimal identifier
//   "200000000"                                            "200000000": beyond 1FFFFFFF
//   "!"                                                    "!": an identifier must follow "!"
//
// Thread safety: a filter is a value; const use from any thread is safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TIdFilter {
 public:
  // Everything passes.
  TIdFilter() = default;
  // Reads `text`; false (and a one-line `error` naming the bad term) when it
  // cannot, the filter then being left as it was.
  bool Parse(std::string_view text, std::string& error);

  bool Passes(uint32_t id) const {
    for (const TRange& r : Excluded)
      if (id >= r.First && id <= r.Last) return false;
    if (Included.empty()) return true;
    for (const TRange& r : Included)
      if (id >= r.First && id <= r.Last) return true;
    return false;
  }
  bool PassesAll() const { return Included.empty() && Excluded.empty(); }
  bool operator==(const TIdFilter& other) const = default;

 private:
  struct TRange {
    uint32_t First = 0;
    uint32_t Last = 0;
    bool operator==(const TRange&) const = default;
  };
  std::vector<TRange> Included;
  std::vector<TRange> Excluded;
};
