#include "board/cleared_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelanter {
namespace {

// How the hub uses it is tested with the hub (hub_test.cpp); here, what it keeps.
TEST(ClearedAnswers, KeepsAtMostItsCapacityDroppingTheOldest) {
  ClearedAnswers cleared(3);
  for (const char* id : {"a", "b", "c", "d"}) cleared.remember(id, "q", "x");
  EXPECT_EQ(cleared.size(), 3u);
  EXPECT_FALSE(cleared.refuses("a", "", "x", true));  // the oldest went first
  EXPECT_TRUE(cleared.refuses("d", "", "x", true));
  // Remembering an id again replaces it (the newer answer) and keeps one entry.
  cleared.remember("b", "q", "y");
  EXPECT_EQ(cleared.size(), 3u);
  EXPECT_FALSE(cleared.refuses("b", "", "x", true));
}

TEST(ClearedAnswers, ForgetsWhatItIsToldToAndWhatEnded) {
  ClearedAnswers cleared(10);
  for (const char* id : {"a", "b", "c"}) cleared.remember(id, "q", "x");
  cleared.remember("", "q", "x");  // nothing to refuse later without an id
  EXPECT_EQ(cleared.size(), 3u);
  const std::vector<std::string> restored{"a", "c", "unknown"};
  cleared.forget(restored);
  EXPECT_FALSE(cleared.refuses("a", "", "x", true));
  EXPECT_FALSE(cleared.refuses("c", "", "x", true));
  EXPECT_TRUE(cleared.refuses("b", "", "x, y", false));  // the last piece: refused, then forgotten
  EXPECT_EQ(cleared.size(), 0u);
}

}  // namespace
}  // namespace corvelanter
