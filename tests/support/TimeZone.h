#pragma once
// Pins the process's time zone to a POSIX TZ text ("UTC0", "JST-9",
// "EST5EDT") while it lives and puts the earlier one back after, so a test of
// local dates gives the same result on every machine. Honoured() tells
// whether the C library took it up: Windows' reads TZ, but not every Windows
// runtime (Wine's among them) does it the same way.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/LocalTime.h"

namespace TestSupport {

class TTimeZone {
 public:
  // `utcOffsetHours`: the zone's offset east of UTC at the start of 1970.
  TTimeZone(const char* tz, int utcOffsetHours) : OffsetHours(utcOffsetHours) {
    if (const char* old = std::getenv("TZ")) Old = old;
    Set(tz);
  }
  ~TTimeZone() { Set(Old ? Old->c_str() : nullptr); }
  TTimeZone(const TTimeZone&) = delete;
  TTimeZone& operator=(const TTimeZone&) = delete;

  bool Honoured() const {
    Platform::TLocalTime t;
    return Platform::LocalTimeOf(0, t) && t.Hour == (OffsetHours + 24) % 24;
  }

 private:
  static void Set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }

  int OffsetHours;
  std::optional<std::string> Old;
};

}  // namespace TestSupport
