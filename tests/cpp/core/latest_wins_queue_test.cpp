#include "core/latest_wins_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvelanter {
namespace {

// Each row offers `offered` in turn to a queue of `capacity`, taking one entry
// wherever a 0 stands, and expects what is left to come out as `left`.
struct Case {
  const char* name;
  std::size_t capacity;
  std::vector<int> offered;  // 0: take the oldest instead of offering
  std::vector<int> taken;    // what the takes among `offered` returned
  std::vector<int> left;
};

TEST(LatestWinsQueue, KeepsTheOldestInOrderAndTheNewestLast) {
  const Case cases[] = {
      {"below the bound everything waits in order", 4, {1, 2, 3}, {}, {1, 2, 3}},
      {"at the bound the newest waiting gives way", 3, {1, 2, 3, 4, 5}, {}, {1, 2, 5}},
      {"a bound of one keeps only the newest", 1, {1, 2, 3}, {}, {3}},
      {"takes make room again", 2, {1, 2, 0, 3, 4}, {1}, {2, 4}},
      {"order holds across the end of the ring", 3, {1, 2, 3, 0, 0, 4, 5, 0, 6, 7}, {1, 2, 3}, {4, 5, 7}},
      {"a take from an empty queue gives nothing", 2, {0, 1}, {-1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LatestWinsQueue<std::shared_ptr<int>> q(c.capacity);
    std::vector<int> taken;
    for (int v : c.offered) {
      if (v != 0) {
        q.offer(std::make_shared<int>(v));
        continue;
      }
      auto got = q.take();
      taken.push_back(got ? *got : -1);
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(q.size(), c.left.size());
    std::vector<int> left;
    q.drain([&](std::shared_ptr<int> v) { left.push_back(*v); });
    EXPECT_EQ(left, c.left);
    EXPECT_TRUE(q.empty());
  }
}

// The entry that gave way is handed back, and the queue lets go of every entry it
// no longer holds: a lagging reader must not keep old boards alive.
TEST(LatestWinsQueue, LetsGoOfWhatItNoLongerHolds) {
  LatestWinsQueue<std::shared_ptr<std::string>> q(2);
  auto first = std::make_shared<std::string>("first");
  auto second = std::make_shared<std::string>("second");
  q.offer(first);
  q.offer(second);
  auto replaced = q.offer(std::make_shared<std::string>("third"));
  EXPECT_EQ(replaced, second);
  replaced.reset();
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(*q.take(), "first");
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(q.offer(std::make_shared<std::string>("fourth")), nullptr);  // there was room
  auto kept = std::make_shared<std::string>("kept");
  q.offer(kept);  // replaces "fourth"
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(kept.use_count(), 1);
}

}  // namespace
}  // namespace corvelanter
