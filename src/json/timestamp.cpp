#include "json/timestamp.hpp"

#include <charconv>

namespace corvelanter {

namespace {
void appendDigits(std::string& out, long value, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  for (int pad = width - static_cast<int>(res.ptr - buf); pad > 0; --pad) out += '0';
  out.append(buf, res.ptr);
}
}  // namespace

std::string formatTimestamp(const LocalTime& t) {
  std::string out;
  out.reserve(35);
  appendDigits(out, t.year, 4);
  out += '-';
  appendDigits(out, t.month, 2);
  out += '-';
  appendDigits(out, t.day, 2);
  out += 'T';
  appendDigits(out, t.hour, 2);
  out += ':';
  appendDigits(out, t.minute, 2);
  out += ':';
  appendDigits(out, t.second, 2);
  if (t.nanosecond != 0) {
    std::string frac;
    appendDigits(frac, static_cast<long>(t.nanosecond), 9);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    const int minutes = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 60;
    out += t.offsetSeconds < 0 ? '-' : '+';
    appendDigits(out, minutes / 60, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
  }
  return out;
}

std::string formatTimestamp(WallClock::time_point t) { return formatTimestamp(toLocalTime(t)); }

}  // namespace corvelanter
