#pragma once
// What this process has cost so far: CPU time and context switches, summed
// over all its threads. For measuring tools; the monitor itself never asks.
//
// Thread safety: ReadProcessStats may be called from any thread.

#include <cstdint>

namespace Platform {

struct TProcessStats {
  double UserSeconds = 0;
  double SystemSeconds = 0;
  // A voluntary switch is a thread giving up the CPU to wait (each one is a
  // later wake-up); an involuntary one is a thread preempted while runnable.
  uint64_t VoluntarySwitches = 0;
  uint64_t InvoluntarySwitches = 0;

  double CpuSeconds() const { return UserSeconds + SystemSeconds; }
  uint64_t Switches() const { return VoluntarySwitches + InvoluntarySwitches; }
};

// False (and `out` untouched) when the platform cannot tell. Windows tells
// the CPU times only: the switch counts stay 0 there.
bool ReadProcessStats(TProcessStats& out);

}  // namespace Platform
