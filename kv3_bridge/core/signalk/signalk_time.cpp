/*
 * Splits a count of seconds into a UTC calendar date and a time of day and prints both, with
 * non-finite input shown as the epoch.
 */
#include "signalk/signalk_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace kv3::signalk {

std::string iso8601(double seconds) {
  using namespace std::chrono;
  if (!std::isfinite(seconds)) seconds = 0.0;
  // Floor also holds before the epoch: 1.9996 gives 1999 ms, and -0.0005 gives -1 ms, printed as
  // 1969-12-31T23:59:59.999Z.
  const auto millis = static_cast<long long>(std::floor(seconds * 1000.0));
  const sys_time<milliseconds> time{milliseconds(millis)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

}  // namespace kv3::signalk
