#pragma once
// Calendar time in the user's time zone, for texts that carry a local date.
//
// Thread safety: LocalTimeOf may be called from any thread.

#include <cstdint>

namespace Platform {

struct TLocalTime {
  int Year = 1970;
  int Month = 1;    // 1..12
  int Day = 1;      // 1..31
  int Hour = 0;     // 0..23
  int Minute = 0;   // 0..59
  int Second = 0;   // 0..60
  int WeekDay = 4;  // 0 = Sunday
};

// The local calendar time of a moment given in whole seconds since the epoch.
// False (and `out` untouched) when the platform cannot convert it.
bool LocalTimeOf(int64_t secondsSinceEpoch, TLocalTime& out);

}  // namespace Platform
