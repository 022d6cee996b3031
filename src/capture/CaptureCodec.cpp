/*
 * Converts between epoch microseconds and local calendar time for the capture formats: epoch
 * seconds, civil dates, the platform's local-time lookup with a UTC fallback, and the fractional
 * day count since 1899-12-30. The local-to-epoch direction finds the zone offset by asking the
 * platform about guesses, so it works in any zone without a zone database.
 */
#include "capture/CaptureCodec.h"

#include <chrono>
#include <cmath>

#include "platform/LocalTime.h"

namespace CaptureCodec {

namespace {

// Days between 1899-12-30 and 1970-01-01.
constexpr int64_t kDays1899To1970 = 25569;

// Reads a local calendar time as if it were UTC seconds, so the difference from a target built the
// same way is the zone offset.
int64_t CivilSeconds(const Platform::TLocalTime& t) {
  return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

// The fallback when the platform cannot give local time, which means the calendar is reported in
// UTC.
TCivilTime UtcOf(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds moment{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> time{moment - day};
  TCivilTime t;
  t.Year = static_cast<int>(date.year());
  t.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.Hour = static_cast<int>(time.hours().count());
  t.Minute = static_cast<int>(time.minutes().count());
  t.Second = static_cast<int>(time.seconds().count());
  t.WeekDay = static_cast<int>(weekday{day}.c_encoding());
  return t;
}

}  // namespace

// Counts years from March, so February's leap day falls at the end of the year, in eras of 400
// years (146097 days). Example: 1970-01-01 gives y=1969, era 4, yoe 369, doy 306, doe 135080, and
// 584388 + 135080 − 719468 = 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t LocalToEpochMicros(const TCivilTime& local) {
  // The zone's offset, found by asking which local time a guess has (once
  // more across a change of daylight saving time).
  const int64_t target = DaysFromCivil(local.Year, local.Month, local.Day) * 86400 + local.Hour * 3600 +
                         local.Minute * 60 + local.Second;
  // Example in UTC+2: a target of 12:00 read as UTC comes back from the platform as 14:00. diff is
  // 7200, so the guess moves back 7200 s and then reads as 12:00, giving diff 0.
  int64_t guess = target;
  for (int i = 0; i < 3; ++i) {
    Platform::TLocalTime t;
    if (!Platform::LocalTimeOf(guess, t)) {
      // If the platform cannot convert, the time is taken as UTC.
      guess = target;
      break;
    }
    const int64_t diff = CivilSeconds(t) - target;
    if (diff == 0) break;
    guess -= diff;
  }
  return guess * 1000000 + local.Micros;
}

TCivilTime LocalTimeOfMicros(int64_t epochMicros) {
  const int64_t seconds = FloorDiv(epochMicros, 1000000);
  Platform::TLocalTime t;
  TCivilTime c;
  if (Platform::LocalTimeOf(seconds, t)) {
    c.Year = t.Year;
    c.Month = t.Month;
    c.Day = t.Day;
    c.Hour = t.Hour;
    c.Minute = t.Minute;
    c.Second = t.Second;
    c.WeekDay = t.WeekDay;
  } else {
    c = UtcOf(seconds);
  }
  // FloorDiv keeps Micros within 0 to 999999 for times before the epoch. For example, −1 µs gives
  // second −1 and Micros 999999.
  c.Micros = epochMicros - seconds * 1000000;
  return c;
}

double LocalDaysSince1899(int64_t epochMicros) {
  const TCivilTime t = LocalTimeOfMicros(epochMicros);
  const int64_t day = DaysFromCivil(t.Year, t.Month, t.Day) + kDays1899To1970;
  const int64_t micros = (static_cast<int64_t>(t.Hour) * 3600 + t.Minute * 60 + t.Second) * 1000000 + t.Micros;
  return static_cast<double>(day) + static_cast<double>(micros) / 86400e6;
}

std::optional<int64_t> EpochMicrosOfLocalDays(double days) {
  // Years 1900 to 9999 only: anything else is no start time a tool wrote.
  if (!(days >= 1.0 && days < 2958466.0)) return std::nullopt;
  const double whole = std::floor(days);
  // Ten decimals of a day are 8.64 µs: rounded to 100 µs, which keeps what
  // PEAK's tools write (0.1 ms) and gives back a start on a whole millisecond
  // exactly.
  int64_t tenths = std::llround((days - whole) * 864e6);
  int64_t day = static_cast<int64_t>(whole) - kDays1899To1970;
  // Rounding can reach a whole day. For example, a fraction of 0.9999999999 rounds up to 864000000
  // tenths, which becomes 00:00 of the next day.
  if (tenths >= 864000000) {
    tenths -= 864000000;
    ++day;
  }
  using namespace std::chrono;
  const year_month_day date{sys_days{std::chrono::days{day}}};
  TCivilTime t;
  t.Year = static_cast<int>(date.year());
  t.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  const int64_t micros = tenths * 100;
  t.Hour = static_cast<int>(micros / 3600000000);
  t.Minute = static_cast<int>(micros / 60000000 % 60);
  t.Second = static_cast<int>(micros / 1000000 % 60);
  t.Micros = micros % 1000000;
  return LocalToEpochMicros(t);
}

}  // namespace CaptureCodec
