#include <windows.h>

#include <cstdint>

#include "platform/clock.hpp"

namespace corvelanter {
namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
constexpr std::int64_t kUnixEpochIn1601Seconds = 11'644'473'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// SYSTEMTIME ends with the year 30827; later instants have no local time there.
constexpr std::int64_t kLastConvertibleUnixSecond = 910'692'730'085;

std::int64_t ticksOf(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The local zone's offset east of UTC at that instant, with the zone's rules for
// that instant's year (the plain conversion with the current zone information
// would apply this year's daylight-saving dates to every year). 0 when Windows
// cannot tell, so a time is then shown as UTC rather than not at all.
int zoneOffsetAt(std::int64_t unixSeconds) {
  if (unixSeconds < -kUnixEpochIn1601Seconds || unixSeconds > kLastConvertibleUnixSecond) return 0;
  const auto ticks = static_cast<std::uint64_t>((unixSeconds + kUnixEpochIn1601Seconds) * kTicksPerSecond);
  FILETIME utcFile{static_cast<DWORD>(ticks & 0xFFFF'FFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  TIME_ZONE_INFORMATION zone{};
  FILETIME localFile{};
  if (!FileTimeToSystemTime(&utcFile, &utc)) return 0;
  // (SystemTimeToTzSpecificLocalTimeEx would do both steps in one, but wine,
  // where the tests run, does not implement it.)
  if (!GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone)) return 0;
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return 0;
  if (!SystemTimeToFileTime(&local, &localFile)) return 0;
  return static_cast<int>((ticksOf(localFile) - ticksOf(utcFile)) / kTicksPerSecond);
}

}  // namespace

LocalTime toLocalTime(WallClock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  const auto secs = floor<seconds>(since);
  const int offset = zoneOffsetAt(secs.count());

  // The calendar arithmetic is done here, on the UTC instant moved by the offset,
  // so that it covers the same range of years as the other platforms.
  const sys_seconds local{secs + seconds(offset)};
  const sys_days day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{local - day};

  LocalTime lt;
  lt.year = static_cast<int>(ymd.year());
  lt.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  lt.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  lt.hour = static_cast<int>(hms.hours().count());
  lt.minute = static_cast<int>(hms.minutes().count());
  lt.second = static_cast<int>(hms.seconds().count());
  lt.nanosecond = duration_cast<nanoseconds>(since - secs).count();
  lt.offsetSeconds = offset;
  return lt;
}

}  // namespace corvelanter
