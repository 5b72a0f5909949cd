// Followers that fall behind: a follower's queue holds 8 snapshots and keeps the
// newest board in its last place, so a follower that stopped reading gets at most 8
// events once it reads again, in order, and the last is the board as it stands.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events/follower.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::EventReader;
using test_support::TestServer;

// The number after "step " in an event's data, or -1.
int stepOf(const std::string& data) {
  const auto at = data.find("\"answer\":\"step ");
  if (at == std::string::npos) return -1;
  return std::stoi(data.substr(at + 15));
}

std::string pushBody(std::string_view id, std::string_view answer, bool streaming) {
  std::string body = R"({"id":")";
  body += id;
  body += R"(","answer":")";
  body += answer;
  body += R"(","streaming":)";
  body += streaming ? "true}" : "false}";
  return body;
}

TEST(Lagging, FollowerThatReadNothingGetsAtMostEightThenTheBoard) {
  TestServer srv;
  // Every event is larger than what the sockets between server and follower can
  // hold (the server's send buffer grows to 4 MiB at most, the follower's receive
  // buffer grows only while it reads), so while the follower does not read, its
  // stream stays inside the write of its first event and every change meets its
  // queue.
  const std::string pad(30 * 1024, 'p');
  for (int i = 0; i < 199; ++i) srv.hub().Push("", "", pad, 0, false);
  srv.hub().Push("live", "", "step 0 " + pad, 0, true);

  EventReader lagging(srv.port());
  ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 1; }));

  Connection pusher(srv.port());
  for (int step = 1; step <= 50; ++step) {
    pusher.send(test_support::rawRequest("POST", "/api/push",
                                         pushBody("live", "step " + std::to_string(step) + " " + pad, true)));
    auto res = pusher.readResponse();
    ASSERT_TRUE(res) << "push " << step << " was held up by the lagging follower";
    ASSERT_EQ(res->result_int(), 200);
  }
  const std::string board = test_support::stateJSON(srv.port());

  auto first = lagging.next(20s);
  ASSERT_TRUE(first);
  EXPECT_EQ(stepOf(first->data), 0);
  std::vector<int> steps;
  std::string last;
  while (last != board && steps.size() < 50) {
    auto e = lagging.next(10s);
    ASSERT_TRUE(e) << "stream stopped after " << steps.size() << " events";
    ASSERT_EQ(e->kind, "state");
    steps.push_back(stepOf(e->data));
    last = std::move(e->data);
  }
  EXPECT_LE(steps.size(), EventFollower::kWaitingChanges);
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_LT(steps[i - 1], steps[i]) << "out of order at " << i;
  EXPECT_EQ(last, board);
  EXPECT_FALSE(lagging.next(300ms)) << "an event after the newest board";
}

// 100 followers on a full board while a streaming answer grows at 50 pushes a
// second: every follower sees the steps in order and ends on the final board.
TEST(Lagging, HundredFollowersUnderAStreamingAnswerEndOnTheFinalBoard) {
  TestServer srv;
  for (int i = 0; i < 200; ++i) srv.hub().Push("", "", "a", 0, false);

  constexpr int kFollowers = 100;
  constexpr int kSteps = 100;  // two seconds at 50 a second
  std::vector<std::unique_ptr<EventReader>> followers;
  for (int i = 0; i < kFollowers; ++i) {
    followers.push_back(std::make_unique<EventReader>(srv.port()));
    ASSERT_TRUE(followers.back()->next());
  }
  struct Seen {
    std::string last;
    bool inOrder = true;
    bool reachedFinal = false;
  };
  std::vector<Seen> seen(kFollowers);
  std::vector<std::thread> readers;
  for (int i = 0; i < kFollowers; ++i) {
    readers.emplace_back([&, i] {
      int lastStep = -1;
      for (int n = 0; n <= kSteps + 1; ++n) {
        auto e = followers[i]->next(20s);
        if (!e) return;
        const int step = stepOf(e->data);
        if (step >= 0 && step <= lastStep) seen[i].inOrder = false;
        if (step >= 0) lastStep = step;
        seen[i].last = std::move(e->data);
        if (seen[i].last.find(R"("answer":"final")") != std::string::npos) {
          seen[i].reachedFinal = true;
          return;
        }
      }
    });
  }

  Connection pusher(srv.port());
  const auto start = std::chrono::steady_clock::now();
  for (int step = 1; step <= kSteps; ++step) {
    // Paced, not synchronised: the load is 50 pushes a second.
    std::this_thread::sleep_until(start + step * 20ms);
    pusher.send(test_support::rawRequest("POST", "/api/push",
                                         pushBody("live", "step " + std::to_string(step) + " growing", true)));
    ASSERT_TRUE(pusher.readResponse()) << "push " << step;
  }
  pusher.send(test_support::rawRequest("POST", "/api/push", pushBody("live", "final", false)));
  ASSERT_TRUE(pusher.readResponse());
  for (auto& t : readers) t.join();

  const std::string board = test_support::stateJSON(srv.port());
  int behind = 0;
  for (int i = 0; i < kFollowers; ++i) {
    SCOPED_TRACE("follower " + std::to_string(i));
    EXPECT_TRUE(seen[i].reachedFinal);
    EXPECT_TRUE(seen[i].inOrder);
    if (seen[i].last != board) ++behind;
  }
  EXPECT_EQ(behind, 0);
}

}  // namespace
}  // namespace corvelanter
