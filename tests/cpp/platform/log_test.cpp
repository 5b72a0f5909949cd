#include "platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvelanter {
namespace {

LocalTime at(int year, int month, int day, int hour, int minute, int second) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.nanosecond = 999'999'999;  // never shown: the log has whole seconds
  t.offsetSeconds = 8 * 3600;  // never shown either
  return t;
}

// "YYYY/MM/DD HH:MM:SS " at the start of a line.
constexpr std::size_t kPrefixSize = 20;
bool hasLogPrefix(std::string_view line) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

TEST(FormatLogLine, PrefixesLocalTimeAndEndsWithOneLineFeed) {
  const LocalTime t = at(2024, 3, 7, 9, 5, 1);
  const std::pair<std::string, std::string> cases[] = {
      {"corvelanter stopped", "2024/03/07 09:05:01 corvelanter stopped\n"},
      {"已有换行\n", "2024/03/07 09:05:01 已有换行\n"},
      {"", "2024/03/07 09:05:01 \n"},
      {"two\nlines", "2024/03/07 09:05:01 two\nlines\n"},
      {"\n\n", "2024/03/07 09:05:01 \n\n"},
  };
  for (const auto& [message, want] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(formatLogLine(t, message), want);
  }
  EXPECT_EQ(formatLogLine(at(999, 12, 31, 23, 59, 59), "x"), "0999/12/31 23:59:59 x\n");
}

// Lines logged from several threads at once come out whole: one prefix, one
// message, one line feed, never a piece of another line in between.
TEST(LogLine, WritesWholeLinesFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kThreads; ++w) {
      writers.emplace_back([w] {
        for (int i = 0; i < kLines; ++i) {
          logLine("线程 " + std::to_string(w) + " 第 " + std::to_string(i) + " 行 " +
                  std::string(100, static_cast<char>('a' + w)));
        }
      });
    }
  }
  const std::string out = testing::internal::GetCapturedStderr();

  std::set<std::string> seen;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    ASSERT_TRUE(hasLogPrefix(l)) << l;
    // "线程 W 第 I 行 " then 100 letters, all the writer's own.
    std::istringstream fields(l.substr(kPrefixSize));
    std::string word1, writer, word2, index, word3, letters, extra;
    fields >> word1 >> writer >> word2 >> index >> word3 >> letters;
    ASSERT_TRUE(word1 == "线程" && word2 == "第" && word3 == "行" && !(fields >> extra)) << l;
    ASSERT_EQ(writer.size(), 1u) << l;
    EXPECT_EQ(letters, std::string(100, static_cast<char>('a' + (writer[0] - '0')))) << l;
    seen.insert(writer + "/" + index);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(out.back(), '\n');
}

TEST(LogFatalDeathTest, LogsThenExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Matched with std::regex: GoogleTest's own patterns are a bare subset on Windows.
  const std::regex line(
      R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 监听 :10087 失败: address already in use
)");
  EXPECT_EXIT(logFatal("监听 :10087 失败: address already in use"), testing::ExitedWithCode(1),
              testing::Truly([&line](const std::string& err) { return std::regex_match(err, line); }));
}

// A burst of 2 a minute: lines over the burst are left out, and the first line of a
// later minute carries their count.
TEST(LineLimiter, WritesABurstPerIntervalThenTheCountOfWhatWasLeftOut) {
  using std::chrono::seconds;
  LineLimiter limiter(2, seconds(60));
  const LineLimiter::Clock::time_point t0{};
  struct Case {
    int at;            // seconds after t0
    const char* want;  // nullptr: left out
  };
  const Case cases[] = {
      {0, "写入响应失败: x"},
      {1, "写入响应失败: x"},
      {2, nullptr},
      {59, nullptr},
      {60, "写入响应失败: x (另有 2 条同类日志未记录)"},
      {61, "写入响应失败: x"},
      {62, nullptr},
      {200, "写入响应失败: x (另有 1 条同类日志未记录)"},
      {201, "写入响应失败: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const auto got = limiter.admit("写入响应失败: x", t0 + seconds(c.at));
    if (c.want == nullptr)
      EXPECT_EQ(got, std::nullopt);
    else
      EXPECT_EQ(got, std::optional<std::string>(c.want));
  }
}

}  // namespace
}  // namespace corvelanter
