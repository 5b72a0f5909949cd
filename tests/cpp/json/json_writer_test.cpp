/*
 * Checks the exact bytes written for JSON strings and integers. Both writer functions append to a
 * string the caller owns, so jsonQuoted starts from an empty one and the integer test puts commas
 * between its three results.
 */
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvelanter {
namespace {

std::string jsonQuoted(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

TEST(JSONWriter, EscapesByTheRules) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls in lower-case hex", std::string("\x01\x1f\x0b", 3), R"("\u0001\u001f\u000b")"},
      {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"html characters", "<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"Chinese as UTF-8", "你好，世界", "\"你好，世界\""},
      {"four-byte characters", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence: one per byte", "\xE4\xBD", R"("\ufffd\ufffd")"},
      {"overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"surrogate half", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid then valid", "\xFF你", "\"\\ufffd你\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonQuoted(c.in), c.out);
  }
}

TEST(JSONWriter, Integers) {
  std::string out;
  appendJSONInt(out, 0);
  out += ',';
  // Written as a subtraction because 9223372036854775808 does not fit long long, and the minus
  // sign is applied after the literal is read.
  appendJSONInt(out, -9223372036854775807LL - 1);
  out += ',';
  appendJSONInt(out, 9223372036854775807LL);
  EXPECT_EQ(out, "0,-9223372036854775808,9223372036854775807");
}

}  // namespace
}  // namespace corvelanter
