/*
 * Builds the fixed rate list once in the constructor, one TCanRateItem per rate, and answers
 * lookups by rate, by index and by caption.
 */
#include "config/CanRateList.h"

#include <iterator>

std::string TCanRateItem::Caption() const {
  // For 125000: mega 0, kilo 125, no remainder below 1000, so "125 Kbit/sec". For 1000000: "1
  // Mbit/sec". 1500000 has kilo 500 and gets the unit alone.
  const uint32_t mega = Rate / 1000000;
  const uint32_t kilo = Rate % 1000000 / 1000;
  if (mega >= 1 && kilo == 0) return std::to_string(mega) + " Mbit/sec";
  if (mega == 0 && kilo >= 1 && Rate % 1000 == 0) return std::to_string(Rate / 1000) + " Kbit/sec";
  // No number fits the two rules (none of the list's rates gets here): the
  // unit alone, so a caption is never misleading.
  if (mega >= 1) return " Mbit/sec";
  if (kilo >= 1) return " Kbit/sec";
  // Reached only by rates below 1000.
  return "bit/sec";
}

TCanRateList::TCanRateList() {
  static constexpr uint32_t kRates[] = {5000,   10000,  20000,  40000,  50000,  80000,  100000, 125000,
                                        200000, 250000, 400000, 500000, 666000, 800000, 1000000};
  Items.reserve(std::size(kRates));
  for (uint32_t rate : kRates) AddRate(rate);
}

TCanRateList::~TCanRateList() = default;

void TCanRateList::AddRate(uint32_t rate) { Items.push_back(std::make_unique<TCanRateItem>(rate)); }

int32_t TCanRateList::IndexOfRate(int32_t rate) const {
  // Rejected before the unsigned cast below, where -1 would become 4294967295.
  if (rate < 0) return -1;
  for (size_t i = 0; i < Items.size(); ++i) {
    // Linear scan; 250000 gives index 9.
    if (Items[i]->Rate == static_cast<uint32_t>(rate)) return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t TCanRateList::RateAt(int32_t index) const {
  if (index < 0 || index >= Count()) return 0;
  return Items[static_cast<size_t>(index)]->Rate;
}
