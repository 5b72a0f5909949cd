// Changes reach the followers of each I/O thread through that thread's fan-out, which
// is made with the thread's first follower and goes with its last. Followers that come
// and go while changes flow, and followers that vanish in the middle of a write, must
// leave every other follower's stream whole.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/socket_base.hpp>

#include "support/change_model.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::EventReader;
using test_support::TestServer;

constexpr std::string_view kChanges = "/api/events?changes=1";

// Reads a change-stream follower until its model holds the board GET /api/state gives.
void catchUp(EventReader& follower, test_support::ChangeModel& model, std::uint16_t port) {
  const auto want = test_support::parsedJSON(test_support::stateJSON(port));
  while (model.board() != want) {
    auto e = follower.nextChange();
    ASSERT_TRUE(e) << "stopped at change " << model.change();
    ASSERT_EQ(model.apply(e->kind, e->data), std::nullopt);
  }
}

// Followers open, read a little and close, on both threads, while one connection
// pushes without pause: each thread's fan-out comes with its first follower and goes
// with its last, again and again, and every follower's stream fits together from its
// first board on, without a change lost between the board and the changes after it.
// When all have gone the hub counts none.
TEST(FanOut, FollowersComingAndGoingWhileChangesFlow) {
  TestServer srv;
  constexpr int kMostPushes = 20000;  // the pusher stops earlier, when the churn is over
  constexpr int kChurners = 3;
  constexpr int kFollowersEach = 40;

  std::atomic<bool> churning{true};
  std::thread pusher([&] {
    Connection conn(srv.port());
    for (int i = 0; i < kMostPushes && churning; ++i) {
      // A growing answer, and now and then a new question.
      const std::string body = i % 10 == 0 ? R"({"answer":"new )" + std::to_string(i) + R"("})"
                                           : R"({"id":"s","answer":"piece )" + std::to_string(i) + R"("})";
      conn.send(test_support::rawRequest("POST", "/api/push", body));
      if (!conn.readResponse()) break;
    }
  });

  std::vector<std::string> failures(kChurners);
  std::vector<std::thread> churners;
  for (int t = 0; t < kChurners; ++t) {
    churners.emplace_back([&, t] {
      for (int n = 0; n < kFollowersEach && failures[t].empty(); ++n) {
        const std::string name = "follower " + std::to_string(n) + " of " + std::to_string(t);
        const bool changes = (n + t) % 2 == 0;
        EventReader follower(srv.port(), changes ? kChanges : "/api/events");
        test_support::ChangeModel model;
        for (int events = 0; events < 5 && failures[t].empty(); ++events) {
          auto e = follower.nextChange();
          if (!e)
            failures[t] = name + " got " + std::to_string(events) + " events";
          else if (!changes && (e->kind != "state" || test_support::parsedJSON(e->data).is_null()))
            failures[t] = name + ": not a board: " + e->kind;
          else if (changes)
            if (auto error = model.apply(e->kind, e->data)) failures[t] = name + ": " + *error;
        }
        // The thread's queue has room for far more than a burst between two reads, so
        // a follower that needed a second whole board lost a change.
        if (changes && failures[t].empty() && model.boards() != 1)
          failures[t] = name + " lost a change and took " + std::to_string(model.boards()) + " boards";
      }
    });
  }
  for (auto& c : churners) c.join();
  churning = false;
  pusher.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 0; }));
}

// A follower that never reads and then resets its connection while its first board,
// far larger than the socket buffers, is still being written: it leaves the hub, and
// a follower that stayed keeps getting its changes.
TEST(FanOut, FollowerResetInTheMiddleOfAWriteLeavesOthersWhole) {
  TestServer srv;
  const std::string answer(20000, 'a');
  for (int i = 0; i < 200; ++i) srv.hub().Push("", "q", answer, 0, false);

  EventReader staying(srv.port(), kChanges);
  test_support::ChangeModel model;
  catchUp(staying, model, srv.port());

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    {
      Connection silent(srv.port());
      silent.send(test_support::rawRequest("GET", "/api/events"));
      ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 2; }));
      srv.hub().Push("", "q", "while one stalls " + std::to_string(round), 0, false);
      silent.socket().set_option(boost::asio::socket_base::linger(true, 0));  // close sends a reset
    }
    ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 1; }));
    catchUp(staying, model, srv.port());
  }
  EXPECT_EQ(model.boards(), 1) << "the follower that stayed lost a change";
  auto health = test_support::request(srv.port(), "GET", "/api/health");
  EXPECT_EQ(health.result_int(), 200);
}

}  // namespace
}  // namespace corvelanter
