#pragma once
// Time stamps as the API writes them.

#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace corvelanter {

// RFC 3339 with up to nine fraction digits (trailing zeros dropped, the point too when
// the fraction is zero) and the zone as Z or +hh:mm.
std::string formatTimestamp(const LocalTime& t);
std::string formatTimestamp(WallClock::time_point t);

// The zero time, which a board that never changed reports.
inline constexpr std::string_view kZeroTimestamp = "0001-01-01T00:00:00Z";

}  // namespace corvelanter
