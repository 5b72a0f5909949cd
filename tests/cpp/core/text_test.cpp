#include "core/text.hpp"

#include <gtest/gtest.h>

namespace corvelanter {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u3000\u00a0", ""},
      {"\u3000:808\u00a0", ":808"},
      {"\u2000x\u200a", "x"},
      {"\u0085a b\u2028\u2029\u202f\u205f\u1680", "a b"},
      {"  中 文  ", "中 文"},
      {"\u200bx", "\u200bx"},  // zero-width space is not white space
      {"x\xA0", "x\xA0"},      // a lone continuation byte is not a space
      {"\xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimSpace(c.in), c.out);
  }
}

}  // namespace
}  // namespace corvelanter
