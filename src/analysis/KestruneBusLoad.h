#pragma once
// The bus load over the last second, for a status bar: the consumer samples
// the statistics' monotonic bit counter (TKestruneStats::BusBits) on its
// timer, and the meter keeps the little history it needs.
//
//   TKestruneBusLoadMeter meter;                        // per window
//   on every timer tick: meter.Sample(GetTickCount(), stats.BusBits());
//                        double load; if (meter.Percent(rate, load)) show(load);
//
// The load is the bits counted between two samples divided by the time
// between them and the rate: from the latest sample back to the latest one
// that is at least kWindowMs older, or back to the oldest one while there is
// less than that much history. The reader thread pays nothing for it.
//
// Thread safety: one object belongs to one thread.

#include <cstdint>

class TKestruneBusLoadMeter {
 public:
  static constexpr uint32_t kWindowMs = 1000;
  // Samples closer together than this replace the latest one instead of
  // filling the history, so any timer interval works.
  static constexpr uint32_t kStepMs = 100;

  void Reset() { Count = 0; }
  // A counter lower than the latest sample's means a new capture: the
  // history starts again from this sample.
  void Sample(uint32_t nowTick, uint64_t busBits);
  // False while fewer than two samples lie apart in time, or when the rate is
  // not positive.
  bool Percent(int32_t rate, double& percent) const;

 private:
  struct TSample {
    uint32_t Tick = 0;
    uint64_t Bits = 0;
  };
  static constexpr int kCapacity = 2 * kWindowMs / kStepMs + 2;

  const TSample& At(int age) const;  // 0: the latest

  TSample History[kCapacity];
  int Latest = 0;  // slot of the latest sample
  int Count = 0;   // samples held
};
