#include "platform/ProcessStats.h"

#include <sys/resource.h>

namespace Platform {

bool ReadProcessStats(TProcessStats& out) {
  rusage usage{};
  // RUSAGE_SELF covers every thread of the process, not only the caller
  // (unlike /proc/self/status, whose switch counts are the main thread's).
  if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
  out.UserSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  out.SystemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  out.VoluntarySwitches = static_cast<uint64_t>(usage.ru_nvcsw);
  out.InvoluntarySwitches = static_cast<uint64_t>(usage.ru_nivcsw);
  return true;
}

}  // namespace Platform
