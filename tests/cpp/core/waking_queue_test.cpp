#include "core/waking_queue.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace corvelanter {
namespace {

TEST(WakingQueue, WakerRunsOnceForAnOfferAfterPrepareToWait) {
  WakingQueue<std::shared_ptr<const int>> queue(8);
  int woken = 0;
  queue.setWaker([&] { ++woken; });
  const auto entry = std::make_shared<const int>(1);
  queue.offer(entry);  // nobody waits: no wake-up
  EXPECT_EQ(woken, 0);
  EXPECT_FALSE(queue.prepareToWait());  // something already waits in the queue
  queue.take();
  EXPECT_TRUE(queue.prepareToWait());
  queue.offer(entry);
  queue.offer(entry);
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace corvelanter
