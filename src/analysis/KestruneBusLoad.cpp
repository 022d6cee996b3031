#include "analysis/KestruneBusLoad.h"

const TKestruneBusLoadMeter::TSample& TKestruneBusLoadMeter::At(int age) const {
  return History[(Latest - age + kCapacity) % kCapacity];
}

void TKestruneBusLoadMeter::Sample(uint32_t nowTick, uint64_t busBits) {
  if (Count > 0 && busBits < At(0).Bits) Count = 0;
  // The latest sample moves along until it lies a step past the one before
  // it; only then does it stay as history.
  const bool replaceLatest = Count >= 2 && At(0).Tick - At(1).Tick < kStepMs;
  if (!replaceLatest) {
    Latest = Count == 0 ? 0 : (Latest + 1) % kCapacity;
    if (Count < kCapacity) ++Count;
  }
  History[Latest] = {nowTick, busBits};
}

bool TKestruneBusLoadMeter::Percent(int32_t rate, double& percent) const {
  if (rate <= 0 || Count < 2) return false;
  const TSample& latest = At(0);
  int back = 1;
  while (back + 1 < Count && latest.Tick - At(back).Tick < kWindowMs) ++back;
  const TSample& from = At(back);
  const uint32_t ms = latest.Tick - from.Tick;
  if (ms == 0) return false;
  percent = static_cast<double>(latest.Bits - from.Bits) * 100.0 * 1000.0 /
            (static_cast<double>(ms) * static_cast<double>(rate));
  return true;
}
