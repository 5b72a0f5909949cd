/*
 * Breaks a wall-clock instant into local calendar fields through localtime_r, carrying the
 * sub-second part separately.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace corvelanter {

LocalTime toLocalTime(WallClock::time_point t) {
  const auto since = t.time_since_epoch();
  // Floor rather than truncation keeps nanos non-negative before 1970: -0.25 s gives secs -1 and
  // nanos 750000000.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.nanosecond = nanos;
  lt.offsetSeconds = static_cast<int>(tm.tm_gmtoff);
  return lt;
}

}  // namespace corvelanter
