/*
 * Converts seconds since the epoch to local calendar fields, and returns false when the runtime
 * rejects the time. Months run 1 to 12 and years are full.
 */
#include "platform/LocalTime.h"

#include <time.h>

namespace Platform {

bool LocalTimeOf(int64_t secondsSinceEpoch, TLocalTime& out) {
  const __time64_t seconds = static_cast<__time64_t>(secondsSinceEpoch);
  tm parts{};
  if (_localtime64_s(&parts, &seconds) != 0) return false;
  out.Year = parts.tm_year + 1900;
  out.Month = parts.tm_mon + 1;
  out.Day = parts.tm_mday;
  out.Hour = parts.tm_hour;
  out.Minute = parts.tm_min;
  out.Second = parts.tm_sec;
  out.WeekDay = parts.tm_wday;
  return true;
}

}  // namespace Platform
