/*
 * Checks the text formatTimestamp gives for a LocalTime: a fraction loses its trailing zeros, so
 * 123456700 ns prints as .1234567, a zero fraction prints nothing, and a zero offset prints as Z.
 */
#include "json/timestamp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvelanter {
namespace {

TEST(Timestamps, FractionAndZoneForms) {
  struct Case {
    LocalTime t;
    const char* out;
  };
  const Case cases[] = {
      {{2026, 5, 1, 10, 20, 30, 123456700, 8 * 3600}, "2026-05-01T10:20:30.1234567+08:00"},
      {{2026, 5, 1, 10, 20, 30, 0, 0}, "2026-05-01T10:20:30Z"},
      {{2026, 12, 31, 23, 59, 59, 500000000, 0}, "2026-12-31T23:59:59.5Z"},
      {{2026, 1, 2, 3, 4, 5, 1, -(5 * 3600 + 30 * 60)}, "2026-01-02T03:04:05.000000001-05:30"},
      {{1, 1, 1, 0, 0, 0, 0, 0}, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(formatTimestamp(c.t), c.out);
  }
  // The constant must match the last row above.
  EXPECT_EQ(kZeroTimestamp, "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace corvelanter
