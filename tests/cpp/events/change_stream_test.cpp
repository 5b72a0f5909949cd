// The change stream (GET /api/events?changes=1): a whole board first, then each
// change on top of the board before it. A page that applies them ends on exactly the
// board GET /api/state gives, whatever the change was, and a follower that lost a
// change gets the whole board again instead of a change it cannot place.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "events/follower.hpp"
#include "support/change_model.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::EventReader;
using test_support::request;
using test_support::TestServer;
using test_support::TestServerOptions;

constexpr std::string_view kChanges = "/api/events?changes=1";

std::string pushBody(std::string_view id, std::string_view question, std::string_view answer, bool streaming) {
  return R"({"id":")" + std::string(id) + R"(","question":")" + std::string(question) + R"(","answer":")" +
         std::string(answer) + R"(","streaming":)" + (streaming ? "true}" : "false}");
}

// Reads and applies events until the model holds the given change, failing the test
// on any event that does not fit. Returns the ops of the changes applied.
std::vector<std::string> follow(EventReader& reader, test_support::ChangeModel& model, std::int64_t until) {
  std::vector<std::string> ops;
  for (int guard = 0; model.change() < until && guard < 1000; ++guard) {
    auto e = reader.next(10s);
    if (!e) {
      ADD_FAILURE() << "no event; the model holds change " << model.change() << ", waiting for " << until;
      return ops;
    }
    if (auto error = model.apply(e->kind, e->data)) {
      ADD_FAILURE() << *error;
      return ops;
    }
    if (e->kind == "change")
      ops.push_back(std::string(test_support::parsedJSON(e->data).as_object().at("op").as_string()));
    if (e->kind == "board") ops.push_back("board");
  }
  return ops;
}

struct Step {
  const char* name;
  std::function<void(TestServer&)> act;
  int changes;         // how many changes the step makes
  const char* lastOp;  // the op of its last change; "" when it makes none or the follower may lag
};

void pushHTTP(TestServer& srv, const std::string& body) {
  ASSERT_EQ(request(srv.port(), "POST", "/api/push", body).result_int(), 200);
}

// Every kind of change, each checked by applying what the stream sent to the board the
// follower held and comparing with GET /api/state.
TEST(ChangeStream, AppliedChangesGiveTheBoardAfterEveryStep) {
  const std::vector<Step> steps = {
      {"new streaming item", [](TestServer& s) { pushHTTP(s, pushBody("s1", "q1", "first", true)); }, 1, "add"},
      {"answer grows", [](TestServer& s) { pushHTTP(s, pushBody("s1", "", "first, then more", true)); }, 1, "append"},
      {"answer grows by escaped text",
       [](TestServer& s) { pushHTTP(s, pushBody("s1", "", R"(first, then more <b>&\n\"中文\u2028)", true)); }, 1,
       "append"},
      {"answer finishes unchanged",
       [](TestServer& s) { pushHTTP(s, pushBody("s1", "q1", R"(first, then more <b>&\n\"中文\u2028)", false)); }, 1,
       "append"},
      {"answer replaced", [](TestServer& s) { pushHTTP(s, pushBody("s1", "", "rewritten", false)); }, 1, "update"},
      {"question changes", [](TestServer& s) { pushHTTP(s, pushBody("s1", "q1 again", "rewritten more", true)); }, 1,
       "update"},
      {"new item without id", [](TestServer& s) { pushHTTP(s, R"({"answer":"plain","index":7})"); }, 1, "add"},
      {"answer grows below the top", [](TestServer& s) { pushHTTP(s, pushBody("s1", "", "rewritten more!", false)); },
       1, "append"},
      // Straight through the hub: a push body cannot carry half a UTF-8 sequence.
      {"answer grows inside a UTF-8 sequence",
       [](TestServer& s) {
         s.hub().Push("u", "", "half \xe4\xb8", 0, true);
         s.hub().Push("u", "", "half \xe4\xb8\xad whole", 0, true);
       },
       2, "update"},
      {"board fills to 200",
       [](TestServer& s) {
         // Faster than any stream: the follower may lose changes here and get a whole board.
         while (s.hub().Snapshot()->items.size() < Hub::maxItems) s.hub().Push("", "", "filler", 0, false);
       },
       197, ""},
      {"the 201st item", [](TestServer& s) { pushHTTP(s, pushBody("s201", "", "drops the oldest", true)); }, 1, "add"},
      {"pause", [](TestServer& s) { request(s.port(), "POST", "/api/control", R"({"accepting":false})"); }, 1,
       "accepting"},
      {"paused new item", [](TestServer& s) { pushHTTP(s, R"({"answer":"refused"})"); }, 0, ""},
      {"paused update of an item on the board",
       [](TestServer& s) { pushHTTP(s, pushBody("s201", "", "drops the oldest, finished", false)); }, 1, "append"},
      {"resume", [](TestServer& s) { request(s.port(), "POST", "/api/control", R"({"accepting":true})"); }, 1,
       "accepting"},
      {"same switch again", [](TestServer& s) { request(s.port(), "POST", "/api/control", R"({"accepting":true})"); },
       1, "accepting"},
      {"clear", [](TestServer& s) { request(s.port(), "POST", "/api/clear"); }, 1, "clear"},
      {"first item after clear", [](TestServer& s) { pushHTTP(s, pushBody("n", "", "fresh", false)); }, 1, "add"},
      // Many items come back at once: no op says that, so the whole board is sent.
      {"undo of the clear",
       [](TestServer& s) { ASSERT_EQ(request(s.port(), "POST", "/api/clear/undo").result_int(), 200); }, 1, ""},
  };

  TestServer srv;
  EventReader reader(srv.port(), kChanges);
  test_support::ChangeModel model;
  follow(reader, model, 0);
  ASSERT_EQ(model.change(), 0);
  std::int64_t expected = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(srv);
    expected += step.changes;
    const auto ops = follow(reader, model, expected);
    ASSERT_EQ(model.change(), expected);
    if (*step.lastOp != '\0') {
      ASSERT_EQ(ops.size(), static_cast<std::size_t>(step.changes)) << "a whole board without a lost change";
      EXPECT_EQ(ops.back(), step.lastOp);
    }
    EXPECT_EQ(model.board(), test_support::parsedJSON(test_support::stateJSON(srv.port())));
  }
  EXPECT_FALSE(reader.next(200ms)) << "an event after the last change";
}

// The exact bytes agreed with the page, for a board, one change of each form and the
// heartbeat.
TEST(ChangeStream, EventsAreTheAgreedText) {
  TestServerOptions opt;
  opt.heartbeat = std::chrono::milliseconds(300);
  TestServer srv(opt);
  EventReader reader(srv.port(), kChanges);
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, "board");
  EXPECT_EQ(first->data, R"({"change":0,"heartbeatMs":300,"board":{"accepting":true,"sequence":0,)"
                         R"("updatedAt":"0001-01-01T00:00:00Z","current":null,"items":[]}})");

  srv.hub().Push("a", "q", "x<", 0, true);
  auto snap = srv.hub().Snapshot();
  auto e = reader.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "change");
  EXPECT_EQ(e->data, R"({"change":1,"base":0,"op":"add","item":)" + snap->items[0]->json +
                         R"(,"dropOldest":false,"sequence":1,"updatedAt":")" + snap->updatedAt + R"("})");

  snap = srv.hub().Push("a", "", "x<y", 0, false).first;
  e = reader.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, R"({"change":2,"base":1,"op":"append","at":0,"id":"a","text":"y","streaming":false,)"
                     R"("sequence":1,"updatedAt":")" +
                         snap->updatedAt + R"("})");

  snap = srv.hub().Push("a", "", "z", 0, false).first;
  e = reader.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, R"({"change":3,"base":2,"op":"update","at":0,"item":)" + snap->items[0]->json +
                         R"(,"sequence":1,"updatedAt":")" + snap->updatedAt + R"("})");

  snap = srv.hub().SetAccepting(false);
  e = reader.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, R"({"change":4,"base":3,"op":"accepting","accepting":false,"sequence":1,"updatedAt":")" +
                         snap->updatedAt + R"("})");

  snap = srv.hub().Clear();
  e = reader.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, R"({"change":5,"base":4,"op":"clear","sequence":1,"updatedAt":")" + snap->updatedAt + R"("})");

  e = reader.next(5s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "ping");
  EXPECT_EQ(e->data, "{}");  // an event the page sees, not a comment
}

// Only a query parameter that is exactly changes=1 selects the change stream.
TEST(ChangeStream, OnlyChangesEqualOneSelectsIt) {
  struct Case {
    const char* target;
    const char* firstKind;
  };
  const Case cases[] = {
      {"/api/events?changes=1", "board"},     {"/api/events?x=2&changes=1", "board"},
      {"/api/events?changes=1&x=2", "board"}, {"/api/events", "state"},
      {"/api/events?changes=0", "state"},     {"/api/events?changes=true", "state"},
      {"/api/events?changes=10", "state"},    {"/api/events?xchanges=1", "state"},
      {"/api/events?changes", "state"},
  };
  TestServer srv;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EventReader reader(srv.port(), c.target);
    auto e = reader.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, c.firstKind);
  }
}

// A follower that stops reading loses changes at its full queue; when it reads again
// it gets the changes that fit on its board, then the whole board instead of the lost
// ones, then changes again.
TEST(ChangeStream, StalledFollowerGetsTheWholeBoardThenChangesAgain) {
  TestServer srv;
  // The first board is larger than the sockets between server and follower can hold,
  // so while the follower does not read, its stream stays inside that first write and
  // every change meets its queue.
  const std::string pad(30 * 1024, 'p');
  for (int i = 0; i < 199; ++i) srv.hub().Push("", "", pad, 0, false);
  srv.hub().Push("live", "", "step 0", 0, true);
  EventReader stalled(srv.port(), kChanges);
  ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 1; }));

  Connection pusher(srv.port());
  std::string answer = "step 0";
  for (int step = 1; step <= 30; ++step) {
    answer += concat({" ", std::to_string(step)});
    pusher.send(test_support::rawRequest("POST", "/api/push", pushBody("live", "", answer, true)));
    auto res = pusher.readResponse();
    ASSERT_TRUE(res) << "push " << step << " was held up by the stalled follower";
  }
  const std::int64_t lastChange = srv.hub().Snapshot()->change;

  test_support::ChangeModel model;
  std::vector<std::string> kinds;
  for (int guard = 0; model.change() < lastChange && guard < 50; ++guard) {
    auto e = stalled.next(20s);
    ASSERT_TRUE(e) << "stream stopped at change " << model.change();
    ASSERT_EQ(model.apply(e->kind, e->data), std::nullopt);
    kinds.push_back(e->kind);
  }
  ASSERT_EQ(model.change(), lastChange);
  EXPECT_EQ(model.board(), test_support::parsedJSON(test_support::stateJSON(srv.port())));
  // The first board, the changes that waited in order, and one whole board for the rest.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "board");
  EXPECT_EQ(kinds.back(), "board");
  EXPECT_EQ(model.boards(), 2);
  EXPECT_LE(kinds.size(), EventFollower::kWaitingChanges + 1);

  // Caught up: the next change comes as a change again.
  pusher.send(test_support::rawRequest("POST", "/api/push", pushBody("live", "", answer + " end", false)));
  ASSERT_TRUE(pusher.readResponse());
  auto e = stalled.next(10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "change");
  ASSERT_EQ(model.apply(e->kind, e->data), std::nullopt);
  EXPECT_EQ(model.board(), test_support::parsedJSON(test_support::stateJSON(srv.port())));
}

// The plain stream is what it always was: one state event per change, each the board
// exactly as GET /api/state gives it, whatever the change stream followers do.
TEST(ChangeStream, PlainStreamBesideItIsUnchanged) {
  TestServer srv;
  EventReader changes(srv.port(), kChanges);
  EventReader plain(srv.port());
  ASSERT_TRUE(changes.next());
  auto first = plain.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, "state");
  const std::vector<std::string> bodies = {
      pushBody("a", "q", "one", true),
      pushBody("a", "", "one two", true),
      pushBody("a", "", "other", false),
      R"({"answer":"x"})",
  };
  for (const auto& body : bodies) {
    request(srv.port(), "POST", "/api/push", body);
    auto e = plain.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, "state");
    EXPECT_EQ(e->data, test_support::stateJSON(srv.port()));
  }
  request(srv.port(), "POST", "/api/clear");
  auto e = plain.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, test_support::stateJSON(srv.port()));
}

}  // namespace
}  // namespace corvelanter
