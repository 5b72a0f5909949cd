#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"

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

// What a client sends reaches the console only as text a terminal prints: every
// sequence a terminal would act on (erase the screen, draw in colour, set the
// title, plant a link, turn the line around) shows as a visible escape, and a cut
// never splits a character.
TEST(InertText, SequencesTerminalsActOnShowAsEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t most;
    std::string out;
  };
  const std::string zhong = "中";  // three bytes
  std::string fortyThree;
  for (int i = 0; i < 43; ++i) fortyThree += zhong;
  std::string fortyTwo;
  for (int i = 0; i < 42; ++i) fortyTwo += zhong;
  const Case cases[] = {
      {"plain text and Chinese stay", "/api/推送 ok", 100, "/api/推送 ok"},
      {"ESC: erase the screen (C0)", "\x1b[2J\x1b[H", 100, "\\x1b[2J\\x1b[H"},
      {"bell, line feed, carriage return, tab",
       "a\x07"
       "b\nc\rd\te",
       100, "a\\x07b\\x0ac\\x0dd\\x09e"},
      {"NUL and DEL", std::string("x\0y\x7f", 4), 100, "x\\x00y\\x7f"},
      {"CSI as one C1 character: colours",
       "\xc2\x9b"
       "31mred",
       100, "\\u009b31mred"},
      {"OSC 8 as one C1 character: a planted link",
       "\xc2\x9d"
       "8;;http://x\xc2\x9c",
       100, "\\u009d8;;http://x\\u009c"},
      {"the other C1 ends", "\xc2\x80\xc2\x9f", 100, "\\u0080\\u009f"},
      {"right-to-left override",
       "abc\xe2\x80\xae"
       "fed",
       100, "abc\\u202efed"},
      {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f", 100, "\\u200e\\u200f"},
      {"embeddings and pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", 100, "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", 100, "\\u2066\\u2067\\u2068\\u2069"},
      {"zero-width and byte-order marks",
       "a\xe2\x80\x8b"
       "b\xef\xbb\xbf",
       100, "a\\u200bb\\ufeff"},
      {"a byte that starts nothing",
       "a\xff"
       "b",
       100, "a\\xffb"},
      {"a sequence cut short", "a\xe4\xb8", 100, "a\\xe4\\xb8"},
      {"an overlong slash", "\xc0\xaf", 100, "\\xc0\\xaf"},
      {"an encoded surrogate", "\xed\xa0\x80", 100, "\\xed\\xa0\\x80"},
      {"a backslash is escaped so an escape always means one", "a\\x1b", 100, "a\\\\x1b"},
      {"43 Chinese characters cut at 128 bytes: whole characters", fortyThree, 128, fortyTwo + "…"},
      {"an escape is never split by the cut", "abc\x1b", 6, "abc…"},
      {"text that fits is not marked cut", "abcdef", 6, "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inertText(c.in, c.most), c.out);
  }
}

// Whatever comes in, what goes out holds no byte below 0x20, no DEL, no C1 and
// no format character, and is valid UTF-8.
TEST(InertText, NothingActiveSurvivesAnyInput) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (char32_t r : {0x80, 0x9b, 0x9d, 0x200e, 0x202e, 0x2066, 0x2069, 0xfeff}) {
    std::string enc;
    if (r < 0x800) {
      enc += static_cast<char>(0xC0 | (r >> 6));
    } else {
      enc += static_cast<char>(0xE0 | (r >> 12));
      enc += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    }
    enc += static_cast<char>(0x80 | (r & 0x3F));
    every += enc;
  }
  const std::string out = inertText(every, 100000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    ASSERT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " at " << i;
  }
  for (std::size_t at = 0; at < out.size();) {
    const DecodedRune d = decodeUTF8(out, at);
    ASSERT_NE(d.width, 0u) << "not UTF-8 at " << at;
    at += d.width;
  }
  for (const char* bad :
       {"\xc2\x80", "\xc2\x9b", "\xc2\x9d", "\xe2\x80\x8e", "\xe2\x80\xae", "\xe2\x81\xa6", "\xef\xbb\xbf"})
    EXPECT_EQ(out.find(bad), std::string::npos);
}

}  // namespace
}  // namespace corvelanter
