/*
 * Drives the control, clear and health endpoints of a real server over sockets and compares
 * statuses and JSON replies, mostly byte for byte. Each test starts its own TestServer, so the
 * counter, the switch and the board begin fresh; some seed the board directly through srv.hub()
 * and then act over HTTP. Within a test the order of requests matters, since a pause, a clear or
 * an undo leaves state that the later steps rely on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/version.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using test_support::request;
using test_support::TestServer;

TEST(Control, SetsTheSwitchOrRefuses) {
  TestServer srv;
  // One push brings the counter to 1, and the three accepted rows all expect 1: setting the switch
  // reports the counter without advancing it.
  srv.hub().Push("", "q", "a", 0, false);
  struct Case {
    const char* body;
    int status;
    std::string reply;  // exact; a prefix when it ends with ": "
  };
  // The case of the key is ignored, as the ACCEPTING row shows, but values are not converted: the
  // string "false" and the number 0 are refused as bad JSON, while null counts as a missing field.
  const Case cases[] = {
      {R"({"accepting":false})", 200, R"({"ok":true,"accepting":false,"sequence":1})"},
      {R"({"ACCEPTING":true})", 200, R"({"ok":true,"accepting":true,"sequence":1})"},
      {R"({"accepting":true})", 200, R"({"ok":true,"accepting":true,"sequence":1})"},
      {"{}", 400, R"({"ok":false,"error":"accepting 字段必填"})"},
      {R"({"accepting":null})", 400, R"({"ok":false,"error":"accepting 字段必填"})"},
      {"", 400, R"({"ok":false,"error":"请求体为空"})"},
      {R"({"accepting":"false"})", 400, R"({"ok":false,"error":"请求体不是合法 JSON: )"},
      {R"({"accepting":0})", 400, R"({"ok":false,"error":"请求体不是合法 JSON: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto res = request(srv.port(), "POST", "/api/control", c.body);
    EXPECT_EQ(res.result_int(), c.status);
    // A row ending in ": " leaves the detail after the colon open. rfind with position 0 can match
    // only at the very start, so this is a prefix test.
    if (c.reply.ends_with(": "))
      EXPECT_EQ(res.body().rfind(c.reply, 0), 0u) << res.body();
    else
      EXPECT_EQ(res.body(), c.reply + "\n");
  }
}

TEST(Control, PauseAndResumeChangeThePushReply) {
  TestServer srv;
  // The control replies are not looked at here; the push after each one shows whether the switch
  // took effect.
  request(srv.port(), "POST", "/api/control", R"({"accepting":false})");
  EXPECT_NE(request(srv.port(), "POST", "/api/push", R"({"answer":"a"})").body().find("\"reason\":\"paused\""),
            std::string::npos);
  request(srv.port(), "POST", "/api/control", R"({"accepting":true})");
  EXPECT_NE(request(srv.port(), "POST", "/api/push", R"({"answer":"a"})").body().find("\"accepted\":true"),
            std::string::npos);
}

TEST(Clear, IgnoresItsBodyAndKeepsTheCounter) {
  TestServer srv;
  srv.hub().Push("", "q", "a", 0, false);
  srv.hub().Push("", "q", "b", 0, false);
  // The second and third rounds clear a board that is already empty and still get the same reply,
  // with the 2 that the two pushes left.
  for (const char* body : {"not json at all", "", "{}"}) {
    SCOPED_TRACE(body);
    const auto res = request(srv.port(), "POST", "/api/clear", body);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), R"({"ok":true,"cleared":true,"sequence":2})"
                          "\n");
  }
  EXPECT_TRUE(srv.hub().Snapshot()->items.empty());
}

TEST(Clear, UndoAnswersWithTheRestoredBoardOnceThenConflict) {
  TestServer srv;
  struct Step {
    const char* name;
    const char* path;
    int status;
    std::string reply;
  };
  srv.hub().Push("a", "q", "a", 0, false);
  srv.hub().Push("b", "q", "b", 0, false);
  // The steps share one server, so their order is the test: the undo uses up what the clear kept,
  // and the second undo meets the same 409 as the one before any clear.
  const Step steps[] = {
      {"nothing cleared yet", "/api/clear/undo", 409, R"({"ok":false,"error":"没有可以撤销的清屏"})"},
      {"clear", "/api/clear", 200, R"({"ok":true,"cleared":true,"sequence":2})"},
      {"undo", "/api/clear/undo", 200, R"({"ok":true,"restored":2,"sequence":2})"},
      {"undo again", "/api/clear/undo", 409, R"({"ok":false,"error":"没有可以撤销的清屏"})"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const auto res = request(srv.port(), "POST", s.path, "");
    EXPECT_EQ(res.result_int(), s.status);
    EXPECT_EQ(res.body(), s.reply + "\n");
    // Checked on the 409 steps too: a page from another origin can read an error body only with
    // this header.
    EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
  }
  // The last step was a refused undo, so this also shows that the refusal left the restored board
  // alone.
  EXPECT_EQ(srv.hub().Snapshot()->items.size(), 2u);
  const auto wrongMethod = request(srv.port(), "GET", "/api/clear/undo");
  EXPECT_EQ(wrongMethod.result_int(), 405);
  EXPECT_EQ(wrongMethod["Allow"], "POST");
}

// A clear keeps its items for the undo window and not a moment longer: nobody
// undoes most clears, and their answers (up to 200 of 1 MiB) must not stay with the
// process. On the real server and its real timers.
TEST(Clear, LetsItsItemsGoWhenTheUndoWindowEnds) {
  TestServer srv;
  const std::string answer(256 * 1024, 'a');
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(
        request(srv.port(), "POST", "/api/push", R"({"id":"q)" + std::to_string(i) + R"(","answer":")" + answer + "\"}")
            .result_int(),
        200);
  // Weak references watch the items without keeping them alive. The snapshot owns them, so it
  // lives in the inner block only; held any longer, it would keep held() from reaching 0.
  std::vector<std::weak_ptr<const StoredItem>> items;
  {
    const SnapshotRef board = srv.hub().Snapshot();
    for (const auto& item : board->items) items.push_back(item);
  }
  ASSERT_EQ(items.size(), 20u);
  // Taken before the clear is sent, so the window cannot have begun earlier and the lower bound
  // below holds however slow the request is.
  const auto clearedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(request(srv.port(), "POST", "/api/clear").result_int(), 200);
  const auto held = [&] {
    std::size_t n = 0;
    for (const auto& w : items) n += !w.expired();
    return n;
  };
  EXPECT_EQ(held(), items.size()) << "kept for the undo";
  ASSERT_TRUE(test_support::eventually([&] { return held() == 0; }, Hub::kUndoWindow + std::chrono::seconds(5)))
      << held() << " items still held";
  EXPECT_GE(std::chrono::steady_clock::now() - clearedAt, Hub::kUndoWindow) << "let go before the window ended";
  EXPECT_EQ(request(srv.port(), "POST", "/api/clear/undo").result_int(), 409);
}

TEST(Health, ReportsTheServerAndItsFollowers) {
  TestServer srv;
  auto body = request(srv.port(), "GET", "/api/health").body();
  // The contents of the addresses list are not pinned down: the body is matched from both ends
  // around it.
  const std::string head =
      std::string(R"({"ok":true,"app":"corvelanter","version":")") + kVersion + R"(","accepting":true,"sequence":0,)";
  EXPECT_EQ(body.rfind(head + R"("subscribers":0,"addresses":[)", 0), 0u) << body;
  EXPECT_TRUE(body.ends_with(R"(],"features":["stream"]})"
                             "\n"))
      << body;

  auto count = [&] {
    const auto b = request(srv.port(), "GET", "/api/health").body();
    // 14 is the length of "subscribers": with its quotes and colon; stoi then stops at the comma
    // after the number.
    const auto at = b.find("\"subscribers\":") + 14;
    return std::stoi(b.substr(at));
  };
  {
    test_support::EventReader a(srv.port());
    // The first event shows that the stream is up; without this wait the health request could
    // overtake the subscription.
    ASSERT_TRUE(a.next());
    EXPECT_EQ(count(), 1);
    test_support::EventReader b(srv.port());
    ASSERT_TRUE(b.next());
    EXPECT_EQ(count(), 2);
  }
  // Both followers closed their sockets while idle: they leave without another write.
  EXPECT_TRUE(test_support::eventually([&] { return count() == 0; }));
}

}  // namespace
}  // namespace corvelanter
