#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace corvelanter {
namespace {

using namespace std::chrono;

// The instant a broken-down local time names, undoing its offset.
sys_time<nanoseconds> instantOf(const LocalTime& t) {
  const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} /
                     std::chrono::day{static_cast<unsigned>(t.day)}};
  return day + hours{t.hour} + minutes{t.minute} + seconds{t.second} + nanoseconds{t.nanosecond} -
         seconds{t.offsetSeconds};
}

// Whatever zone the machine is in, the parts and the offset together name the
// same instant, the fraction of the second is kept as it was, and the fields
// stay in their ranges. Rows cover both sides of the epoch, leap days, a year's
// last nanosecond and the summer and winter halves of the year.
TEST(ToLocalTime, PartsAndOffsetNameTheSameInstant) {
  struct Case {
    const char* name;
    sys_days day;
    nanoseconds sinceMidnight;
  };
  const Case cases[] = {
      {"epoch", sys_days{1970y / 1 / 1}, 0ns},
      {"before the epoch", sys_days{1969y / 12 / 31}, 23h + 59min + 59s + 500ms},
      {"leap day", sys_days{2024y / 2 / 29}, 12h + 1ns},
      {"northern summer", sys_days{2024y / 7 / 1}, 9h + 5min + 1s + 123'456'789ns},
      {"northern winter", sys_days{2024y / 1 / 15}, 9h + 5min + 1s},
      {"last nanosecond of a year", sys_days{2024y / 12 / 31}, 24h - 1ns},
      {"far ahead", sys_days{2200y / 6 / 30}, 18h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sys_time<nanoseconds> instant = c.day + c.sinceMidnight;
    const LocalTime t = toLocalTime(time_point_cast<WallClock::duration>(instant));
    EXPECT_EQ(instantOf(t), instant);
    EXPECT_EQ(t.nanosecond, (c.sinceMidnight % 1s).count());
    EXPECT_LE(std::abs(t.offsetSeconds), 14 * 3600);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31) << t.month << "/" << t.day;
    EXPECT_TRUE(t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60);
  }
}

// The zone is the machine's, with the offset that holds at the instant. The test
// runs only where the zone is known: the test presets name one in TZ.
TEST(ToLocalTime, UsesTheMachineZoneAtThatInstant) {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) GTEST_SKIP() << "TZ not set";
  struct Zone {
    std::string tz;
    int winterOffset;
    int summerOffset;
  };
  const Zone zones[] = {
      {"Asia/Shanghai", 8 * 3600, 8 * 3600},
      {"America/New_York", -5 * 3600, -4 * 3600},
      {"UTC", 0, 0},
  };
  for (const Zone& z : zones) {
    if (z.tz != tz) continue;
    const LocalTime winter = toLocalTime(sys_days{2024y / 1 / 15} + 12h);
    const LocalTime summer = toLocalTime(sys_days{2024y / 7 / 15} + 12h);
    EXPECT_EQ(winter.offsetSeconds, z.winterOffset);
    EXPECT_EQ(summer.offsetSeconds, z.summerOffset);
    EXPECT_EQ(winter.hour, 12 + z.winterOffset / 3600);
    return;
  }
  GTEST_SKIP() << "no expectations for TZ=" << tz;
}

}  // namespace
}  // namespace corvelanter
