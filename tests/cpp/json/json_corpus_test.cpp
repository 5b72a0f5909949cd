// Request bodies from the JSONTestSuite corpus and from raw bytes, through the real
// decodeJSON behind POST /api/push and POST /api/control. Nothing crashes; the
// answer class of every body is recorded in tests/data and must not drift; y_ files
// are never refused as malformed; an n_ file is taken only when its first value is
// complete JSON (text after the first value is never read); and bodies built to be
// slow (deep nesting, 1 MiB of digits or brackets) are refused with the right error.
//
// After a deliberate change of the decoder, CORVELANTER_RECORD_JSON_CLASSES=1
// rewrites the recorded classes in place; review the diff before committing it.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using test_support::Connection;
using test_support::TestServer;
namespace json = boost::json;

// From the build, not from __FILE__: a compiler cache may make __FILE__ relative.
const std::filesystem::path kData = CORVELANTER_TEST_DATA;

struct CorpusCase {
  json::object source;  // the row as stored, rewritten when recording
  std::string name;
  std::string body;
};

std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

json::object readData(const std::string& file) {
  std::ifstream in(kData / file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str()).as_object();
}

std::vector<CorpusCase> loadCases(const json::object& data) {
  std::vector<CorpusCase> cases;
  for (const auto& row : data.at("cases").as_array()) {
    CorpusCase c;
    c.source = row.as_object();
    c.name = json::value_to<std::string>(c.source.at("name"));
    if (const auto* input = c.source.if_contains("input")) {
      c.body = json::value_to<std::string>(*input);
    } else if (const auto* hex = c.source.if_contains("hex")) {
      c.body = fromHex(hex->as_string());
    } else {
      const auto unit = json::value_to<std::string>(c.source.at("unit"));
      for (std::int64_t i = 0; i < c.source.at("times").as_int64(); ++i) c.body += unit;
      if (const auto* tail = c.source.if_contains("tail")) c.body += json::value_to<std::string>(*tail);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// Writes the data file back with one row per line, as it is kept.
void writeData(const std::string& file, const json::object& data, const std::vector<CorpusCase>& cases) {
  std::ofstream out(kData / file, std::ios::binary);
  out << "{\n  \"about\": " << json::serialize(data.at("about")) << ",\n  \"cases\": [\n";
  for (std::size_t i = 0; i < cases.size(); ++i)
    out << "    " << json::serialize(cases[i].source) << (i + 1 < cases.size() ? ",\n" : "\n");
  out << "  ]\n}\n";
}

// How an endpoint answered a body, as far as decodeJSON is concerned.
std::string answerClass(const test_support::Response& res) {
  const std::string& body = res.body();
  if (res.result_int() != 400) return "ok";
  if (body.find("请求体为空") != std::string::npos) return "empty";
  if (body.find("请求体不是合法 JSON: cannot unmarshal") != std::string::npos) return "type";
  if (body.find("请求体不是合法 JSON: ") != std::string::npos) return "syntax";
  return "ok";  // decoded; the endpoint then refused what the record held
}

// Where the first JSON value of a body ends, by the decoder itself.
std::size_t firstValueEnd(const std::string& body) {
  std::string text;
  const JSONField fields[] = {{"text", &text}};
  BodyDecoder decoder(fields);
  const std::size_t used = decoder.feed(body);
  decoder.finish();
  return used;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void checkCorpus(const std::string& file) {
  json::object data = readData(file);
  std::vector<CorpusCase> cases = loadCases(data);
  ASSERT_FALSE(cases.empty());
  const bool record = std::getenv("CORVELANTER_RECORD_JSON_CLASSES") != nullptr;
  TestServer srv;
  for (auto& c : cases) {
    SCOPED_TRACE(file + ": " + c.name);
    for (const char* endpoint : {"push", "control"}) {
      const auto res = test_support::request(srv.port(), "POST", std::string("/api/") + endpoint, c.body);
      const std::string got = answerClass(res);
      if (record) {
        c.source[endpoint] = got;
      } else {
        ASSERT_TRUE(c.source.contains(endpoint)) << "no recorded class";
        EXPECT_EQ(got, json::value_to<std::string>(c.source.at(endpoint))) << endpoint << ": " << res.body();
      }
      // Rules that hold whatever was recorded.
      if (c.name.starts_with("y_")) {
        EXPECT_TRUE(got == "ok" || got == "type") << endpoint << " refused valid JSON: " << res.body();
      }
      if (c.name.starts_with("n_") && (got == "ok" || got == "type")) {
        const std::size_t end = firstValueEnd(c.body);
        EXPECT_LT(end, c.body.size()) << endpoint << " took invalid JSON whole";
        EXPECT_FALSE(blank(std::string_view(c.body).substr(std::min(end, c.body.size()))))
            << endpoint << " took invalid JSON with only white space after its first value";
      }
    }
  }
  EXPECT_EQ(test_support::request(srv.port(), "GET", "/api/health").result_int(), 200);
  if (record) writeData(file, data, cases);
}

TEST(JSONCorpus, JSONTestSuite) { checkCorpus("jsontestsuite.json"); }
TEST(JSONCorpus, BytesThatAreNotUTF8) { checkCorpus("json_bytes.json"); }

struct SlowBodyCase {
  const char* name;
  const char* endpoint;
  std::string body;
  std::string error;  // the start of the error text of the 400 reply
};

// Bodies built to make a parser slow or deep are refused with the right error, and
// the server still answers afterwards. How fast they are refused is measured by
// BM_DecodeHostileBody in bench/micro_bench.cpp, not here: a shared machine's load
// would decide a timed assertion.
TEST(JSONCorpus, DeepAndLongBodiesAreRefused) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string notJSON = "请求体不是合法 JSON: ";
  const std::string wrongType = "请求体不是合法 JSON: cannot unmarshal";
  const SlowBodyCase cases[] = {
      {"10,000 nested arrays in an unknown key", "push",
       "{\"other\":" + std::string(9999, '[') + std::string(9999, ']') + "}", "answer 不能为空"},
      {"10,000 nested objects", "control",
       [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "{\"a\":";
         return s + "1" + std::string(10000, '}');
       }(),
       "accepting 字段必填"},
      {"10,001 nested arrays", "push", std::string(10001, '[') + std::string(10001, ']'), notJSON},
      {"1 MiB of opening brackets", "push", std::string(kMiB, '['), notJSON},
      {"1 MiB of closing brackets", "push", std::string(kMiB, ']'), notJSON},
      {"1 MiB of opening braces", "control", std::string(kMiB, '{'), notJSON},
      {"1 MiB of digits", "push", std::string(kMiB, '7'), wrongType},
      {"1 MiB of digits as the index", "push", "{\"index\":" + std::string(kMiB - 10, '7') + "}", wrongType},
      {"1 MiB of digits in an exponent", "push", "{\"x\":1e" + std::string(kMiB - 9, '9') + "}", notJSON},
  };
  TestServer srv;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), kMiB);
    Connection conn(srv.port());
    conn.send(test_support::rawRequest("POST", std::string("/api/") + c.endpoint, c.body));
    auto res = conn.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 400);
    EXPECT_NE(res->body().find("\"error\":\"" + c.error), std::string::npos) << res->body();
  }
  Connection canary(srv.port());
  canary.send(test_support::rawRequest("GET", "/api/health", ""));
  auto res = canary.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

}  // namespace
}  // namespace corvelanter
