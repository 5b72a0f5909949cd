/*
 * Pushes answers to a running test server over HTTP, then checks the reply text and the board that
 * results. Each test starts its own TestServer, so items and sequence numbers begin afresh and
 * exact values such as "sequence":1 can be expected. Tests reach the board directly through
 * srv.hub(): SetAccepting pauses it, and Snapshot shows what the pushes left, newest item first.
 * Tests where framing, connection closing or the moment of the reply matters speak through a
 * Connection instead of request().
 */
#include <gtest/gtest.h>

#include <regex>

#include "api/reply.hpp"
#include "api/server.hpp"
#include "core/text.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using test_support::Connection;
using test_support::rawRequest;
using test_support::request;
using test_support::TestServer;

// The trailing ": " matters: RefusesBadBodiesInOrder takes an expected error with that ending as a
// prefix, since the decoder's own description follows it.
const std::string kNotJSON = "请求体不是合法 JSON: ";

TEST(Push, RefusesBadBodiesInOrder) {
  TestServer srv;
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  // The rows pin the order of the checks: blank body, JSON syntax and field types, blank answer,
  // id length, then id characters. A body with two faults must report the earlier one, so a blank
  // answer with the id a/b is told about the answer. The body null passes the decoder and fails
  // like {} for want of an answer.
  const Case cases[] = {
      {"empty body", "", "请求体为空"},
      {"blank body", " \r\n\t ", "请求体为空"},
      {"opening brace alone", "{", kNotJSON},
      {"index as string", R"({"answer":"a","index":"1"})", kNotJSON},
      {"index with fraction", R"({"answer":"a","index":2.5})", kNotJSON},
      {"streaming as string", R"({"answer":"a","streaming":"true"})", kNotJSON},
      {"timestamp as number", R"({"answer":"a","timestamp":12})", kNotJSON},
      {"answer as number", R"({"answer":1})", kNotJSON},
      {"array body", "[]", kNotJSON},
      {"empty object", "{}", "answer 不能为空"},
      {"null body", "null", "answer 不能为空"},
      {"blank answer", R"({"answer":" \t\n\r"})", "answer 不能为空"},
      {"ideographic spaces", "{\"answer\":\"\u3000\u3000\u00a0\"}", "answer 不能为空"},
      {"answer checked before id", R"({"answer":"  ","id":"a/b"})", "answer 不能为空"},
      {"id of 129 bytes", R"({"answer":"a","id":")" + std::string(129, 'x') + "\"}", "id 过长，最多 128 个字符"},
      {"id of 50 Chinese characters",
       "{\"answer\":\"a\",\"id\":\"" +
           [] {
             // The limit counts bytes although the message speaks of characters: 50 characters of
             // 3 UTF-8 bytes each make 150, over 128.
             std::string s;
             for (int i = 0; i < 50; ++i) s += "题";
             return s;
           }() +
           "\"}",
       "id 过长，最多 128 个字符"},
      {"id of 20 Chinese characters",
       "{\"answer\":\"a\",\"id\":\"" +
           [] {
             // 20 characters make 60 bytes, which passes the length check, so the refusal must
             // come from the character check behind it.
             std::string s;
             for (int i = 0; i < 20; ++i) s += "题";
             return s;
           }() +
           "\"}",
       "id 只能包含字母、数字与 . _ : - 这些字符"},
      {"id with a space", R"({"answer":"a","id":"a b"})", "id 只能包含字母、数字与 . _ : - 这些字符"},
      {"id with a slash", R"({"answer":"a","id":"a/b"})", "id 只能包含字母、数字与 . _ : - 这些字符"},
  };
  // Faulty pushes are refused whether or not the board accepts.
  for (bool accepting : {true, false}) {
    // Paused comes second. A faulty body must still get its 400 then, not the 200 with
    // "reason":"paused" that a good one gets.
    srv.hub().SetAccepting(accepting);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (accepting ? "" : " (paused)"));
      const auto res = request(srv.port(), "POST", "/api/push", c.body);
      EXPECT_EQ(res.result_int(), 400);
      const std::string prefix = R"({"ok":false,"error":")";
      ASSERT_EQ(res.body().rfind(prefix, 0), 0u) << res.body();
      const std::string error = res.body().substr(prefix.size());
      if (c.error.ends_with(": ")) {
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // Three bytes close the reply after the error text: the quote, the brace and the newline.
        // Anything beyond them is the description.
        EXPECT_GT(error.size(), c.error.size() + 3) << "the decoder's description is missing";
      } else {
        EXPECT_EQ(error, c.error + "\"}\n");
      }
    }
  }
  // None of the refused bodies, sent in either state, may have left an item behind.
  EXPECT_TRUE(srv.hub().Snapshot()->items.empty());
}

TEST(Push, AcceptsAndUpdatesInPlace) {
  TestServer srv;
  // Groups 1 to 3 are updated, sequence and receivedAt. regex_match must cover the whole body, so
  // an extra field or a missing final newline fails too.
  const std::regex accepted(
      R"re(\{"ok":true,"accepted":true,"updated":(true|false),"sequence":(\d+),"receivedAt":"([^"]+)"\}\n)re");
  // An smatch points into the string it matched, so b1, b2 and b3 are named variables that outlive
  // the comparisons below.
  std::smatch m1, m2, m3;
  const std::string b1 = request(srv.port(), "POST", "/api/push",
                                 R"({"id":"q-1","question":"Why?","answer":"  Because ","index":0,"streaming":true})")
                             .body();
  ASSERT_TRUE(std::regex_match(b1, m1, accepted)) << b1;
  EXPECT_EQ(m1[1], "false");
  EXPECT_EQ(m1[2], "1");
  const std::string b2 =
      request(srv.port(), "POST", "/api/push", R"({"id":"q-1","answer":"Because it is","streaming":false})").body();
  ASSERT_TRUE(std::regex_match(b2, m2, accepted)) << b2;
  EXPECT_EQ(m2[1], "true");
  // An update keeps the sequence number; the next new item, in b3, gets 2.
  EXPECT_EQ(m2[2], "1");
  EXPECT_EQ(m2[3], m1[3]);  // the time the item was first received

  // Keys match without regard to case; unknown keys are ignored; any timestamp text is fine.
  const std::string b3 =
      request(srv.port(), "POST", "/api/push", R"({"ANSWER":"x","Question":"Q","extra":[1,{}],"timestamp":"whenever"})")
          .body();
  ASSERT_TRUE(std::regex_match(b3, m3, accepted)) << b3;
  EXPECT_EQ(m3[2], "2");

  // Newest first: the item without an id is at 0. Updating q-1 did not move it to the front. The
  // update carried no question, so the earlier "Why?" stays while the answer is replaced.
  const auto snap = srv.hub().Snapshot();
  ASSERT_EQ(snap->items.size(), 2u);
  EXPECT_EQ(snap->items[0]->item.answer, "x");
  EXPECT_EQ(snap->items[0]->item.question, "Q");
  EXPECT_EQ(snap->items[1]->item.answer, "Because it is");
  EXPECT_EQ(snap->items[1]->item.question, "Why?");
  EXPECT_FALSE(snap->items[1]->item.streaming);
}

TEST(Push, AnswerKeptAsSentAndIdLimits) {
  TestServer srv;
  // 128 bytes is the longest id taken; the 129-byte row in RefusesBadBodiesInOrder is the other
  // side of the limit. The second push uses each punctuation mark an id may hold.
  const std::string id128(128, 'a');
  EXPECT_EQ(request(srv.port(), "POST", "/api/push", R"({"answer":"  x  ","id":")" + id128 + "\"}").result_int(), 200);
  EXPECT_EQ(request(srv.port(), "POST", "/api/push", R"({"answer":"y","id":"Az09._:-"})").result_int(), 200);
  const auto snap = srv.hub().Snapshot();
  // Blanks around an answer count only when deciding whether it is empty; they are not trimmed
  // from what is stored.
  EXPECT_EQ(snap->items[1]->item.answer, "  x  ");
  EXPECT_EQ(snap->items[1]->item.id, id128);
}

TEST(Push, StreamingNullCountsAsFalse) {
  TestServer srv;
  EXPECT_EQ(request(srv.port(), "POST", "/api/push", R"({"answer":"a","streaming":null})").result_int(), 200);
  EXPECT_FALSE(srv.hub().Snapshot()->items[0]->item.streaming);
}

TEST(Push, PausedReply) {
  TestServer srv;
  request(srv.port(), "POST", "/api/push", R"({"answer":"a"})");
  srv.hub().SetAccepting(false);
  // The whole board is compared as JSON, so a paused push may not change its sequence or update
  // time either.
  const auto before = srv.hub().Snapshot()->json();
  const auto res = request(srv.port(), "POST", "/api/push", R"({"answer":"b"})");
  EXPECT_EQ(res.result_int(), 200);
  // A pause is no fault of the sender: the status stays 200 and the body says why nothing was
  // shown. The sequence is still that of the first push.
  EXPECT_EQ(res.body(), R"({"ok":false,"accepted":false,"reason":"paused","message":"显示端已暂停接收","sequence":1})"
                        "\n");
  EXPECT_EQ(srv.hub().Snapshot()->json(), before);
}

// A pause holds back new items, but an answer already on the board may finish. The second push
// leaves out streaming, which counts as false and so ends the stream.
TEST(Push, PausedBoardStillUpdatesItsOwnItems) {
  TestServer srv;
  request(srv.port(), "POST", "/api/push", R"({"id":"s","answer":"half","streaming":true})");
  srv.hub().SetAccepting(false);
  const auto res = request(srv.port(), "POST", "/api/push", R"({"id":"s","answer":"half and the rest"})");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_NE(res.body().find(R"({"ok":true,"accepted":true,"updated":true,"sequence":1,"receivedAt":)"),
            std::string::npos)
      << res.body();
  EXPECT_EQ(srv.hub().Snapshot()->items[0]->item.answer, "half and the rest");
  EXPECT_FALSE(srv.hub().Snapshot()->items[0]->item.streaming);
}

// Clearing must also stop an answer that is still streaming, or its next piece would bring the
// card back. The board is accepting here, so the refusal comes from the id having been cleared
// away.
TEST(Push, ClearedReply) {
  TestServer srv;
  request(srv.port(), "POST", "/api/push", R"({"id":"s","answer":"half","streaming":true})");
  request(srv.port(), "POST", "/api/clear");
  const auto res = request(srv.port(), "POST", "/api/push", R"({"id":"s","answer":"half and more","streaming":true})");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(),
            R"({"ok":false,"accepted":false,"reason":"cleared","message":"显示端已清屏，该回答不再显示","sequence":1})"
            "\n");
  EXPECT_TRUE(srv.hub().Snapshot()->items.empty());
}

TEST(Push, TheBoardKeepsTheNewest200) {
  TestServer srv;
  // One connection carries all the pushes. Reading each reply before the next send keeps them in
  // order and shows that the connection stays open between requests.
  Connection conn(srv.port());
  for (int i = 1; i <= 201; ++i) {
    // Without an id each push becomes an item of its own, so the 201st pushes out the oldest, a1.
    conn.send(rawRequest("POST", "/api/push", R"({"answer":"a)" + std::to_string(i) + "\"}"));
    ASSERT_TRUE(conn.readResponse());
  }
  const auto snap = srv.hub().Snapshot();
  EXPECT_EQ(snap->items.size(), 200u);
  EXPECT_EQ(snap->items.front()->item.answer, "a201");
  EXPECT_EQ(snap->items.back()->item.answer, "a2");
}

TEST(DecodeJSON, BodyLimit) {
  TestServer srv;
  // Exactly 1 MiB holding one valid value is accepted.
  std::string exact = R"({"answer":")";
  // The opening text takes 11 bytes and the closing quote and brace 2, so 1048576 - 11 - 2 =
  // 1048563 bytes of filler reach the limit exactly.
  exact += std::string(kMaxBodyBytes - exact.size() - 2, 'x');
  exact += "\"}";
  ASSERT_EQ(exact.size(), kMaxBodyBytes);
  EXPECT_EQ(request(srv.port(), "POST", "/api/push", exact).result_int(), 200);

  // 2 MiB whose value does not end within the first MiB: refused, connection closed.
  std::string big = R"({"answer":")" + std::string(2 * kMaxBodyBytes, 'y') + "\"}";
  Connection conn(srv.port());
  conn.send(rawRequest("POST", "/api/push", big));
  auto res = conn.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 400);
  EXPECT_EQ(res->body(), R"({"ok":false,"error":"请求体过大，最多 1048576 字节"})"
                         "\n");
  EXPECT_EQ((*res)["Connection"], "close");
  // The rest of the body is left unread, so the connection could not carry another request.
  EXPECT_TRUE(conn.closedByPeer());

  // A value that ends early is taken although the body goes on past the limit.
  std::string early = R"({"answer":"early"})" + std::string(2 * kMaxBodyBytes, ' ');
  Connection conn2(srv.port());
  conn2.send(rawRequest("POST", "/api/push", early));
  auto res2 = conn2.readResponse();
  ASSERT_TRUE(res2);
  EXPECT_EQ(res2->result_int(), 200);
  EXPECT_EQ(srv.hub().Snapshot()->items.front()->item.answer, "early");
}

// Windows tools put a UTF-8 byte order mark before the text (.NET's
// Encoding.UTF8, files from older Notepad sent with curl -d @file): push and
// control take such a body as if it had none; a mark anywhere else stays a fault.
TEST(DecodeJSON, LeadingByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  TestServer srv;
  const struct {
    const char* target;
    std::string body;
    int status;
    std::string reply;  // the start of the reply's body
  } cases[] = {
      {"/api/push", bom + R"({"id":"b","answer":"带 BOM 的推送"})", 200, R"({"ok":true,"accepted":true)"},
      {"/api/control", bom + R"({"accepting":true})", 200, R"({"ok":true,"accepting":true)"},
      {"/api/push", bom, 400, R"({"ok":false,"error":"请求体为空"})"},
      {"/api/control", bom + "  ", 400, R"({"ok":false,"error":"请求体为空"})"},
      {"/api/push", " " + bom + R"({"answer":"x"})", 400, R"({"ok":false,"error":"请求体不是合法 JSON: )"},
      {"/api/push", bom + bom + R"({"answer":"x"})", 400, R"({"ok":false,"error":"请求体不是合法 JSON: )"},
  };
  for (const auto& c : cases) {
    // Several cases share a target; the body size tells them apart in a failure message.
    SCOPED_TRACE(concat({c.target, " ", std::to_string(c.body.size())}));
    const auto res = request(srv.port(), "POST", c.target, c.body);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body().rfind(c.reply, 0), 0u) << res.body();
  }
  // The refused cases after the first push added nothing, so it is still at the front.
  EXPECT_EQ(srv.hub().Snapshot()->items.front()->item.answer, "带 BOM 的推送");
  // Sent in pieces, the mark split over them, the body is taken all the same.
  Connection conn(srv.port());
  const std::string body = bom + R"({"answer":"分开发送"})";
  // The first two chunks hold one byte of the mark each, and the third begins with its last byte.
  // A check that looked at just the first piece received would miss it.
  conn.send("POST /api/push HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
            test_support::chunk(body.substr(0, 1)) + test_support::chunk(body.substr(1, 1)) +
            test_support::chunk(body.substr(2)) + test_support::lastChunk());
  const auto res = conn.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(srv.hub().Snapshot()->items.front()->item.answer, "分开发送");
}

TEST(DecodeJSON, ValueThatEndsEarlyIsAnsweredBeforeTheBodyEnds) {
  TestServer srv;
  Connection conn(srv.port());
  // Announce a long body but send only the value: the reply must not wait for the rest.
  conn.send("POST /api/push HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{\"answer\":\"a\"}");
  auto res = conn.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

}  // namespace
}  // namespace corvelanter
