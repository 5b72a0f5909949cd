/*
 * Checks how a JSON request body, arriving whole or in pieces, fills a record of typed fields, and
 * what the decoder reports afterwards. The tests go through decode, which binds the fields of a
 * Record to a BodyDecoder, feeds it while it asks for more, then calls finish and copies the
 * outcome into a Decoded. The order matters: finish tells the decoder that no more bytes will
 * come, so that an unfinished value can be settled, and the state and error are read after it.
 */
#include "json/body_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace corvelanter {
namespace {

// One field for each kind of target the tests bind. The defaults are what a case expects when its
// key is absent or null; for tri, an empty optional keeps that apart from an explicit false.
struct Record {
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  std::optional<bool> tri;
};

struct Decoded {
  BodyDecoder::State state;
  bool sawNothing;
  std::string error;
  Record rec;
  // Sum of the counts feed returned, so bytes after the end of the first value are left out.
  std::size_t used;
};

// Feeds the body in pieces of `step` bytes (0: all at once), then ends it.
Decoded decode(std::string_view body, std::size_t step = 0) {
  // The braces zero used, which has no initialiser of its own and is added to below.
  Decoded d{};
  // The pointers lead into d, so the decoder writes straight into the result; d is declared first
  // and so outlives the decoder.
  const JSONField fields[] = {
      {"text", &d.rec.text}, {"number", &d.rec.number}, {"flag", &d.rec.flag}, {"tri", &d.rec.tri}};
  BodyDecoder dec(fields);
  std::size_t pos = 0;
  while (pos < body.size() && dec.state() == BodyDecoder::State::NeedMore) {
    // The last piece may be shorter: 7 bytes at step 3 go in as 3, 3 and 1. With step 0 the single
    // piece is the whole body and the loop ends after it.
    const std::size_t n = step == 0 ? body.size() : std::min(step, body.size() - pos);
    d.used += dec.feed(body.substr(pos, n));
    pos += n;
  }
  // Also reached with an empty body, where the loop never runs, and needed by a bare number, whose
  // end no byte marks.
  dec.finish();
  d.state = dec.state();
  d.sawNothing = dec.sawNothing();
  d.error = dec.error();
  return d;
}

TEST(BodyDecoder, FillsRecordsByTheDecodingRules) {
  using S = BodyDecoder::State;
  struct Case {
    const char* name;
    std::string body;
    S state;
    std::string text;
    std::int64_t number;
    bool flag;
    std::optional<bool> tri;
  };
  const Case cases[] = {
      {"all fields", R"({"text":"a\nb","number":-7,"flag":true,"tri":false})", S::Done, "a\nb", -7, true, false},
      {"case-insensitive keys", R"({"TEXT":"x","Number":3,"fLaG":true})", S::Done, "x", 3, true, std::nullopt},
      {"a later key that matches by folding overrides", R"({"text":"exact","TEXT":"folded"})", S::Done, "folded", 0,
       false, std::nullopt},
      {"long s folds to s", "{\"te\xC5\xBFt\":\"x\"}", S::Done, "", 0, false, std::nullopt},
      {"kelvin sign folds to k", "{\"tri\":true,\"\xE2\x84\xAA\":1}", S::Done, "", 0, false, true},
      {"last repeated key wins", R"({"text":"a","text":"b"})", S::Done, "b", 0, false, std::nullopt},
      {"unknown keys skipped", R"({"other":{"deep":[1,2,{"x":null}]},"text":"t"})", S::Done, "t", 0, false,
       std::nullopt},
      {"null keeps fields, tri becomes absent", R"({"text":null,"number":null,"flag":null,"tri":null})", S::Done, "", 0,
       false, std::nullopt},
      {"top-level null", "null", S::Done, "", 0, false, std::nullopt},
      {"text after the value ignored", R"({"text":"a"} garbage {)", S::Done, "a", 0, false, std::nullopt},
      {"string for number", R"({"number":"1"})", S::Failed, "", 0, false, std::nullopt},
      {"fraction for integer", R"({"number":2.5})", S::Failed, "", 0, false, std::nullopt},
      {"exponent for integer", R"({"number":1e2})", S::Failed, "", 0, false, std::nullopt},
      {"integer overflow", R"({"number":9223372036854775808})", S::Failed, "", 0, false, std::nullopt},
      {"string for bool", R"({"flag":"true"})", S::Failed, "", 0, false, std::nullopt},
      {"number for tri", R"({"tri":0})", S::Failed, "", 0, false, std::nullopt},
      {"number for text", R"({"text":5})", S::Failed, "", 0, false, std::nullopt},
      {"object for text", R"({"text":{}})", S::Failed, "", 0, false, std::nullopt},
      {"array at top", "[1]", S::Failed, "", 0, false, std::nullopt},
      {"string at top", R"("x")", S::Failed, "", 0, false, std::nullopt},
      {"unterminated object", "{", S::Failed, "", 0, false, std::nullopt},
      {"trailing comma", R"({"text":"a",})", S::Failed, "", 0, false, std::nullopt},
      {"single quotes", "{'text':'a'}", S::Failed, "", 0, false, std::nullopt},
      {"invalid UTF-8 kept", "{\"text\":\"a\xFFz\"}", S::Done, "a\xFFz", 0, false, std::nullopt},
      {"surrogate pair", R"({"text":"\ud83d\ude00"})", S::Done, "\xF0\x9F\x98\x80", 0, false, std::nullopt},
      {"lone high surrogate becomes U+FFFD", R"({"text":"a\ud83db"})", S::Done, "a\uFFFDb", 0, false, std::nullopt},
      {"high surrogate at the end of a string", R"({"text":"a\uD83D"})", S::Done, "a\uFFFD", 0, false, std::nullopt},
      {"lone low surrogate", R"({"text":"\ude00\ud83d\u0041"})", S::Done, "\uFFFD\uFFFDA", 0, false, std::nullopt},
      {"escaped backslash before u is no escape", R"({"text":"\\ud800"})", S::Done, "\\ud800", 0, false, std::nullopt},
      {"surrogate in a key", R"({"te\ud800xt":"a","text":"b"})", S::Done, "b", 0, false, std::nullopt},
      // A byte order mark is skipped at the start only, and only whole.
      {"byte order mark first", "\xEF\xBB\xBF{\"text\":\"a\"}", S::Done, "a", 0, false, std::nullopt},
      {"byte order mark then space", "\xEF\xBB\xBF \n{\"flag\":true}", S::Done, "", 0, true, std::nullopt},
      {"byte order mark inside a text kept",
       "{\"text\":\"\xEF\xBB\xBF"
       "a\"}",
       S::Done,
       "\xEF\xBB\xBF"
       "a",
       0, false, std::nullopt},
      {"byte order mark after space", " \xEF\xBB\xBF{}", S::Failed, "", 0, false, std::nullopt},
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", S::Failed, "", 0, false, std::nullopt},
      {"part of a mark", "\xEF\xBB{}", S::Failed, "", 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Split at every byte as well as whole: the result must not depend on how the body arrives.
    for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      const Decoded d = decode(c.body, step);
      EXPECT_EQ(d.state, c.state) << d.error;
      // A failed body must come with an error text; what it may have written to the record before
      // failing is not compared.
      if (c.state == S::Done) {
        EXPECT_EQ(d.rec.text, c.text);
        EXPECT_EQ(d.rec.number, c.number);
        EXPECT_EQ(d.rec.flag, c.flag);
        EXPECT_EQ(d.rec.tri, c.tri);
      } else {
        EXPECT_FALSE(d.error.empty());
      }
    }
  }
}

// Blank bodies fail as malformed ones do, so sawNothing is what tells them apart; an opening brace
// without its end counts as something seen.
TEST(BodyDecoder, EmptyAndBlankBodiesSayNothingWasSeen) {
  for (const char* body : {"", "   ", " \r\n\t "}) {
    SCOPED_TRACE(body);
    const Decoded d = decode(body);
    EXPECT_EQ(d.state, BodyDecoder::State::Failed);
    EXPECT_TRUE(d.sawNothing);
  }
  EXPECT_FALSE(decode("  {").sawNothing);
  // A byte order mark is no value: a body of one says the body is empty.
  for (std::size_t step : {std::size_t(0), std::size_t(1)}) {
    EXPECT_TRUE(decode("\xEF\xBB\xBF", step).sawNothing);
    EXPECT_TRUE(decode("\xEF\xBB\xBF  ", step).sawNothing);
    EXPECT_FALSE(decode("\xEF\xBB", step).sawNothing);
  }
}

TEST(BodyDecoder, StopsAtTheEndOfTheFirstValue) {
  const Decoded d = decode(R"({"number":1}{"number":2})");
  EXPECT_EQ(d.state, BodyDecoder::State::Done);
  EXPECT_EQ(d.rec.number, 1);
  // The object {"number":1} is 12 bytes long; the second object came in the same feed call and
  // must be neither counted nor decoded.
  EXPECT_EQ(d.used, 12u);
  // The mark counts among the bytes used, as the value's own bytes do.
  EXPECT_EQ(decode("\xEF\xBB\xBF{\"number\":1}{}").used, 15u);
}

TEST(BodyDecoder, TopLevelNumberNeedsItsEnd) {
  // A number at the top level could go on in the next piece; only the end closes it.
  const Decoded d = decode("12", 1);
  EXPECT_EQ(d.state, BodyDecoder::State::Failed);  // a number is the wrong type, but it parsed
  EXPECT_NE(d.error.find("number"), std::string::npos);
}

TEST(BodyDecoder, DeepNestingIsHandledWithoutRecursion) {
  // The outer object adds a level, making 9991, and the arrays sit under a key the record lacks,
  // so they are skipped rather than refused for their type.
  const std::string deep = "{\"other\":" + std::string(9990, '[') + std::string(9990, ']') + "}";
  EXPECT_EQ(decode(deep).state, BodyDecoder::State::Done);
  const std::string tooDeep = std::string(20000, '[') + std::string(20000, ']');
  EXPECT_EQ(decode(tooDeep).state, BodyDecoder::State::Failed);
}

}  // namespace
}  // namespace corvelanter
