#include "platform/LocalTime.h"

#include <time.h>

namespace Platform {

bool LocalTimeOf(int64_t secondsSinceEpoch, TLocalTime& out) {
  const time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  if (static_cast<int64_t>(seconds) != secondsSinceEpoch) return false;
  tm parts{};
  // localtime_r does not promise to read TZ again by itself.
  tzset();
  if (localtime_r(&seconds, &parts) == nullptr) return false;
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
