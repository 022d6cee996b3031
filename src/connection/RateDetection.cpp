/*
 * Builds the order in which the bit rates are tried during detection.
 */
#include "connection/RateDetection.h"

#include <algorithm>
#include <functional>

#include "config/CanRateList.h"

std::vector<int32_t> DetectionRates() {
  std::vector<int32_t> rates = {500000, 250000, 125000, 1000000};
  const TCanRateList list;
  std::vector<int32_t> rest;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const auto rate = static_cast<int32_t>(list.RateAt(i));
    // The rest holds only the listed rates that are not among the first four, so those four are
    // not tried twice.
    if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rest.push_back(rate);
  }
  std::sort(rest.begin(), rest.end(), std::greater<>());
  rates.insert(rates.end(), rest.begin(), rest.end());
  return rates;
}
