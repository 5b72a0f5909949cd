#include "board/cleared_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelanter {
namespace {

// How the hub uses it, piece by piece, is tested with the hub (hub_test.cpp); here,
// what it keeps.
TEST(ClearedAnswers, KeepsAtMostItsCapacityDroppingTheOldest) {
  ClearedAnswers cleared(3);
  for (const char* id : {"a", "b", "c", "d"}) cleared.remember(id, "q");
  EXPECT_EQ(cleared.size(), 3u);
  EXPECT_FALSE(cleared.refuses("a", ""));  // the oldest went first
  EXPECT_TRUE(cleared.refuses("d", ""));
  // Remembering an id again (a second clear) replaces it: the newer question, and
  // it is now the newest, so "c" goes first.
  cleared.remember("b", "q2");
  EXPECT_EQ(cleared.size(), 3u);
  cleared.remember("e", "q");
  EXPECT_FALSE(cleared.refuses("c", ""));
  EXPECT_TRUE(cleared.refuses("b", "q2"));
  EXPECT_FALSE(cleared.refuses("b", "q")) << "a question other than the cleared one is a new question";
}

TEST(ClearedAnswers, ForgetsWhatItIsToldToAndNewQuestionsButNotEndedAnswers) {
  ClearedAnswers cleared(10);
  for (const char* id : {"a", "b", "c", "d"}) cleared.remember(id, "q");
  cleared.remember("", "q");  // nothing to refuse later without an id
  EXPECT_EQ(cleared.size(), 4u);
  const std::vector<std::string> restored{"a", "c", "unknown"};
  cleared.forget(restored);
  EXPECT_FALSE(cleared.refuses("a", ""));
  EXPECT_FALSE(cleared.refuses("c", ""));
  // Refusing keeps the id, however often: late duplicates and retries come after
  // the last piece.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cleared.refuses("b", "q"));
  EXPECT_EQ(cleared.size(), 2u);
  EXPECT_FALSE(cleared.refuses("d", "another"));  // a new question: let in and forgotten
  EXPECT_FALSE(cleared.refuses("d", ""));
  EXPECT_EQ(cleared.size(), 1u);
}

}  // namespace
}  // namespace corvelanter
