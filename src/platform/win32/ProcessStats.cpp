#include "platform/ProcessStats.h"

#include <windows.h>

namespace Platform {

namespace {
double Seconds(const FILETIME& time) {
  const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<double>(ticks) / 1e7;  // 100 ns units
}
}  // namespace

// Windows keeps context switch counts per thread only, behind an undocumented
// call; the switch counts stay 0 here.
bool ReadProcessStats(TProcessStats& out) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
  out.UserSeconds = Seconds(user);
  out.SystemSeconds = Seconds(kernel);
  out.VoluntarySwitches = 0;
  out.InvoluntarySwitches = 0;
  return true;
}

}  // namespace Platform
