// Changes made at the same instant on different connections reach every follower in
// the order the hub made them: after each burst, the last event of every follower is
// the board GET /api/state gives, on the plain stream and on the change stream.

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/change_model.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::EventReader;
using test_support::TestServer;

// One connection's request in a burst.
struct Actor {
  std::string target;
  std::string body;  // "{round}" is replaced by the round number
};

// Two switches racing each other and pushes to fixed ids (updates, which apply even
// while paused) and to fresh ids (new items, refused while paused).
const std::vector<Actor> kActors = {
    {"/api/control", R"({"accepting":false})"},
    {"/api/control", R"({"accepting":true})"},
    {"/api/push", R"({"id":"fixed-a","answer":"a in round {round}","streaming":true})"},
    {"/api/push", R"({"id":"fixed-b","question":"b asked in {round}","answer":"b in round {round}"})"},
    {"/api/push", R"({"id":"new-{round}-c","answer":"c in round {round}"})"},
    {"/api/push", R"({"answer":"anonymous in round {round}"})"},
};

// Offered outside any order, the same bursts left followers on an older board in about
// one burst in fifteen here; sixty make that fault show.
constexpr int kRounds = 60;

std::string withRound(std::string_view text, int round) {
  constexpr std::string_view kMark = "{round}";
  const std::string number = std::to_string(round);
  std::string out;
  for (auto at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark)) {
    out.append(text.substr(0, at)).append(number);
    text.remove_prefix(at + kMark.size());
  }
  return out.append(text);
}

// Runs the bursts; after each one, `check` gets the number of changes the burst made
// and the board as it stands.
template <class Check>
void runBursts(TestServer& srv, Check check) {
  std::barrier sync(static_cast<std::ptrdiff_t>(kActors.size() + 1));
  std::vector<int> changed(kActors.size());
  std::vector<std::string> failures(kActors.size());
  std::vector<std::thread> actors;
  for (std::size_t a = 0; a < kActors.size(); ++a) {
    actors.emplace_back([&, a] {
      Connection conn(srv.port());
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();  // all requests leave at once
        conn.send(test_support::rawRequest("POST", kActors[a].target, withRound(kActors[a].body, round)));
        auto res = conn.readResponse();
        if (!res || res->result_int() != 200) failures[a] = "no reply in round " + std::to_string(round);
        // A control always changes the board; a push only when it was accepted.
        changed[a] =
            res && (kActors[a].target == "/api/control" || res->body().find(R"("accepted":true)") != std::string::npos);
        sync.arrive_and_wait();  // the burst is over
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    int changes = 0;
    for (int c : changed) changes += c;
    check(round, changes, test_support::stateJSON(srv.port()));
  }
  for (auto& t : actors) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST(BroadcastOrder, PlainFollowersEndEveryBurstOnTheCurrentBoard) {
  TestServer srv;
  constexpr int kFollowers = 120;
  std::vector<std::unique_ptr<EventReader>> followers;
  for (int i = 0; i < kFollowers; ++i) {
    followers.push_back(std::make_unique<EventReader>(srv.port()));
    ASSERT_TRUE(followers.back()->next());
  }
  int stale = 0;
  runBursts(srv, [&](int round, int changes, const std::string& board) {
    // At most six changes per burst and a queue of eight: nothing is dropped, so each
    // follower gets exactly one event per change, and the last must be the board.
    for (int i = 0; i < kFollowers; ++i) {
      std::string last;
      for (int n = 0; n < changes; ++n) {
        auto e = followers[i]->nextChange();
        ASSERT_TRUE(e) << "round " << round << " follower " << i << " missed an event";
        ASSERT_EQ(e->kind, "state");
        last = std::move(e->data);
      }
      if (last != board) ++stale;
    }
  });
  EXPECT_EQ(stale, 0) << "follower endings on an older board";
}

TEST(BroadcastOrder, ChangeFollowersEndEveryBurstOnTheCurrentBoard) {
  TestServer srv;
  constexpr int kFollowers = 80;
  std::vector<std::unique_ptr<EventReader>> followers;
  std::vector<test_support::ChangeModel> models(kFollowers);
  for (int i = 0; i < kFollowers; ++i) {
    followers.push_back(std::make_unique<EventReader>(srv.port(), "/api/events?changes=1"));
    auto first = followers.back()->next();
    ASSERT_TRUE(first);
    ASSERT_EQ(models[i].apply(first->kind, first->data), std::nullopt);
  }
  std::int64_t expected = models[0].change();
  int stale = 0;
  runBursts(srv, [&](int round, int changes, const std::string& board) {
    expected += changes;
    const auto want = test_support::parsedJSON(board);
    for (int i = 0; i < kFollowers; ++i) {
      while (models[i].change() < expected) {
        auto e = followers[i]->nextChange();
        ASSERT_TRUE(e) << "round " << round << " follower " << i << " stopped at " << models[i].change();
        const auto error = models[i].apply(e->kind, e->data);
        ASSERT_EQ(error, std::nullopt) << "round " << round << " follower " << i;
      }
      if (models[i].board() != want) ++stale;
    }
  });
  EXPECT_EQ(stale, 0) << "follower endings on another board than GET /api/state";
  for (int i = 0; i < kFollowers; ++i) EXPECT_EQ(models[i].boards(), 1) << "follower " << i << " lost a change";
}

}  // namespace
}  // namespace corvelanter
