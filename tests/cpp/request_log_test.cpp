/*
 * Compares whole console lines, character for character, with the text a user reads. The two line
 * builders put a client address and a result text into one line. pushOutcome supplies such a
 * result text for a push.
 */
#include "request_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvelanter {
namespace {

TEST(RequestLog, LinesNameClientIdSizeAndResult) {
  struct Case {
    const char* name;
    std::string id;
    std::size_t bytes;
    std::string want;
  };
  // In the control character case, newline, tab and 0x7f each become one "?". The 200-character id
  // keeps its first 128 characters and gains an ellipsis.
  const Case cases[] = {
      {"an id", "q-7", 1234, "推送 10.0.0.9:5000 id=q-7 答案 1234 字节: 已显示"},
      {"no id", "", 3, "推送 10.0.0.9:5000 id=(无) 答案 3 字节: 已显示"},
      {"control characters of a refused id stay off the console", "a\nb\tc\x7f", 1,
       "推送 10.0.0.9:5000 id=a?b?c? 答案 1 字节: 已显示"},
      {"a refused long id is cut", std::string(200, 'x'), 1,
       "推送 10.0.0.9:5000 id=" + std::string(128, 'x') + "… 答案 1 字节: 已显示"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pushLogLine("10.0.0.9:5000", c.id, c.bytes, "已显示"), c.want);
  }
  EXPECT_EQ(requestLogLine("清屏", "[::1]:40000", "已清屏"), "清屏 [::1]:40000: 已清屏");
}

TEST(RequestLog, PushOutcomes) {
  EXPECT_EQ(pushOutcome(true, false), "已显示");
  EXPECT_EQ(pushOutcome(true, true), "已更新");
  EXPECT_EQ(pushOutcome(false, false), "显示端已暂停接收，未显示");
  // The third argument defaults to the paused wording when left out.
  EXPECT_EQ(pushOutcome(false, false, true), "显示端已清屏，该回答不再显示");
}

}  // namespace
}  // namespace corvelanter
