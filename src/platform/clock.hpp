#pragma once
// Wall-clock time broken down in the machine's local time zone. The conversion is
// platform code (clock_posix.cpp, clock_windows.cpp); everything else is portable.

#include <chrono>
#include <cstdint>

namespace corvelanter {

struct LocalTime {
  int year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanosecond = 0;  // 0..999,999,999
  int offsetSeconds = 0;        // east of UTC
};

using WallClock = std::chrono::system_clock;

// The time point broken down in the local zone, with that zone's offset at that moment.
LocalTime toLocalTime(WallClock::time_point t);

}  // namespace corvelanter
