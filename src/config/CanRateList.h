#pragma once
// The fifteen selectable CAN bit rates and their captions ("125 Kbit/sec",
// "1 Mbit/sec"). Free of any GUI: FillStrings appends to any list of strings.
//
// Filled by the constructor and never changed after it, so const use from any
// thread is safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCanRateItem {
 public:
  explicit TCanRateItem(uint32_t rate) : Rate(rate) {}
  std::string Caption() const;
  uint32_t Rate;
};

class TCanRateList {
 public:
  TCanRateList();
  virtual ~TCanRateList();

  // Appends every caption in list order; does not clear `strings` first.
  template <class StringList>
  void FillStrings(StringList& strings) const {
    for (const auto& item : Items) strings.push_back(item->Caption());
  }
  int32_t IndexOfRate(int32_t rate) const;  // -1 when absent (always for a negative rate)
  uint32_t RateAt(int32_t index) const;     // 0 outside 0..14
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }

 private:
  void AddRate(uint32_t rate);
  std::vector<std::unique_ptr<TCanRateItem>> Items;
};
