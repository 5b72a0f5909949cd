#include "board/hub.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvelanter {
namespace {

// The bound of the follower queues made here: small, so a few changes reach it.
constexpr std::size_t kQueue = 8;

constexpr std::string_view kFreshBoard =
    R"({"accepting":true,"sequence":0,"updatedAt":"0001-01-01T00:00:00Z","current":null,"items":[]})";

std::pair<SnapshotRef, pushResult> push(Hub& hub, std::string id, std::string answer, std::int64_t index = 0,
                                        std::string question = "q", bool streaming = false) {
  return hub.Push(std::move(id), std::move(question), std::move(answer), index, streaming);
}

TEST(Hub, FreshBoardSerialisesExactly) {
  Hub hub;
  EXPECT_EQ(hub.Snapshot()->json(), kFreshBoard);
  EXPECT_EQ(hub.SubscriberCount(), 0);
}

TEST(Hub, ItemJSONLeavesOutEmptyIdAndFinishedStreaming) {
  Item plain{"", 3, "q", "a", false, "T"};
  EXPECT_EQ(itemJSON(plain), R"({"index":3,"question":"q","answer":"a","receivedAt":"T"})");
  Item live{"x1", 4, "q", "a", true, "T"};
  EXPECT_EQ(itemJSON(live), R"({"id":"x1","index":4,"question":"q","answer":"a","streaming":true,"receivedAt":"T"})");
}

TEST(Hub, NewItemsGoFirstAndTheBoardKeeps200) {
  Hub hub;
  for (int i = 1; i <= 201; ++i) push(hub, "", "answer " + std::to_string(i));
  const auto snap = hub.Snapshot();
  ASSERT_EQ(snap->items.size(), 200u);
  EXPECT_EQ(snap->sequence, 201);
  EXPECT_EQ(snap->items.front()->item.answer, "answer 201");
  EXPECT_EQ(snap->current()->item.answer, "answer 201");
  EXPECT_EQ(snap->items.back()->item.answer, "answer 2");  // the first one fell off
  EXPECT_EQ(snap->items.back()->item.index, 2);
}

TEST(Hub, UpdateInPlaceKeepsIndexTimeAndPosition) {
  Hub hub;
  auto [first, r1] = push(hub, "a", "one", 0, "question");
  push(hub, "b", "other");
  auto [snap, r2] = push(hub, "a", "one two", 9, "", true);
  EXPECT_TRUE(r2.Accepted);
  EXPECT_TRUE(r2.Updated);
  EXPECT_EQ(r2.Entry->item.receivedAt, r1.Entry->item.receivedAt);
  EXPECT_EQ(snap->sequence, 2);  // updates are not counted
  ASSERT_EQ(snap->items.size(), 2u);
  const Item& a = snap->items[1]->item;  // not moved to the front
  EXPECT_EQ(a.index, 1);                 // the pushed index 9 is ignored
  EXPECT_EQ(a.question, "question");     // an empty question keeps the old one
  EXPECT_EQ(a.answer, "one two");
  EXPECT_TRUE(a.streaming);
  EXPECT_EQ(snap->current()->item.id, "b");

  auto [done, r3] = push(hub, "a", "final", 0, "new question", false);
  EXPECT_EQ(done->items[1]->item.question, "new question");
  EXPECT_EQ(done->items[1]->json.find("streaming"), std::string::npos);
}

TEST(Hub, IndexRules) {
  struct Case {
    std::int64_t pushed;
    std::int64_t expected;
  };
  // Zero or less takes the new sequence value; a positive index is kept, even a duplicate.
  const Case cases[] = {{0, 1}, {-5, 2}, {7, 7}, {7, 7}, {0, 5}};
  Hub hub;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushed);
    auto [snap, r] = push(hub, "", "x", c.pushed);
    EXPECT_EQ(r.Entry->item.index, c.expected);
  }
}

TEST(Hub, IdsMatchExactlyAndEmptyIdsNeverMerge) {
  Hub hub;
  push(hub, "", "same");
  push(hub, "", "same");
  push(hub, "Key", "x");
  auto [snap, r] = push(hub, "key", "x");  // case counts
  EXPECT_FALSE(r.Updated);
  EXPECT_EQ(snap->items.size(), 4u);
}

TEST(Hub, IdOfAnItemThatFellOffMakesANewItem) {
  Hub hub;
  push(hub, "old", "x");
  for (int i = 0; i < 200; ++i) push(hub, "", "filler");
  auto [snap, r] = push(hub, "old", "again");
  EXPECT_FALSE(r.Updated);
  EXPECT_EQ(r.Entry->item.index, 202);
}

TEST(Hub, PausedPushChangesNothingAndReachesNoFollower) {
  Hub hub;
  push(hub, "", "x");
  const auto before = hub.SetAccepting(false);
  auto sub = hub.Subscribe(kQueue);
  auto [snap, r] = push(hub, "", "y");
  EXPECT_FALSE(r.Accepted);
  EXPECT_FALSE(r.Updated);
  EXPECT_EQ(r.Entry, nullptr);
  EXPECT_FALSE(snap->accepting);
  EXPECT_EQ(snap->updatedAt, before->updatedAt);
  EXPECT_EQ(snap->json(), before->json());
  EXPECT_EQ(sub->queued(), 0u);
}

// Pausing stops new questions, not answers already on the board: their later pieces
// still apply, so an answer that streams across a pause ends whole.
TEST(Hub, PausedBoardStillTakesPiecesOfItsOwnAnswers) {
  struct Case {
    const char* name;
    std::string id;
    bool applies;
  };
  const Case cases[] = {
      {"id on the board", "on", true},
      {"id not on the board", "off", false},
      {"no id", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub;
    push(hub, "on", "half", 0, "q", true);
    hub.SetAccepting(false);
    auto sub = hub.Subscribe(kQueue);
    const auto before = hub.Snapshot();
    auto [snap, r] = push(hub, c.id, "half and the rest", 0, "", false);
    EXPECT_EQ(r.Accepted, c.applies);
    EXPECT_EQ(r.Updated, c.applies);
    EXPECT_FALSE(r.Cleared);
    EXPECT_EQ(sub->queued(), c.applies ? 1u : 0u);
    EXPECT_FALSE(snap->accepting);
    EXPECT_EQ(snap->items.size(), 1u);
    EXPECT_EQ(snap->items[0]->item.answer, c.applies ? "half and the rest" : "half");
    EXPECT_EQ(snap->change, before->change + (c.applies ? 1 : 0));
  }
}

// An answer still streaming when the board is cleared stays gone: its further
// pieces are refused (not re-created as a card without its question, nor left on
// 生成中), also after its last piece and after a second clear, while a new question
// under the same id gets in. The rows are what assistants send: each starts from a
// board where "q-1" was streaming `atClear` to the question "讲讲 TCP" and was
// cleared; then come its pushes after the clear, a second clear where it says so,
// and the push that is judged.
TEST(Hub, ClearedStreamingAnswersStayGone) {
  struct Push {
    std::string id;
    std::string question;
    std::string answer;
    bool streaming;
  };
  struct Case {
    const char* name;
    const char* atClear;  // the answer on the board at the clear
    int clears;
    std::vector<Push> before;  // sent after the first clear
    Push push;
    bool cleared;  // refused as cleared; otherwise taken as a new item
  };
  const Case cases[] = {
      {"the first real text after a placeholder", "正在生成…", 1, {}, {"q-1", "", "三次", true}, true},
      {"the same with the question on every piece", "正在生成…", 1, {}, {"q-1", "讲讲 TCP", "三次", true}, true},
      {"a further piece", "三次", 1, {}, {"q-1", "", "三次握手", true}, true},
      {"the same piece again", "三次", 1, {}, {"q-1", "", "三次", true}, true},
      {"its last piece", "三次", 1, {{"q-1", "", "三次握手", true}}, {"q-1", "", "三次握手。", false}, true},
      {"a late duplicate of the last piece",
       "三次",
       1,
       {{"q-1", "", "三次握手。", false}},
       {"q-1", "", "三次握手。", false},
       true},
      {"a retried earlier piece after the last",
       "三次",
       1,
       {{"q-1", "", "三次握手。", false}},
       {"q-1", "", "三次", true},
       true},
      {"after a second clear", "三次", 2, {}, {"q-1", "", "三次握手", true}, true},
      {"after pieces and a second clear",
       "三次",
       2,
       {{"q-1", "", "三次握", true}},
       {"q-1", "", "三次握手", true},
       true},
      {"a new question under the reused id", "三次", 1, {}, {"q-1", "讲讲 UDP", "无连接", true}, false},
      {"a new question after the last piece",
       "正在生成…",
       1,
       {{"q-1", "讲讲 TCP", "三次握手。", false}},
       {"q-1", "讲讲 UDP", "正在生成…", true},
       false},
      {"an answer that had finished", "三次", 1, {}, {"done", "", "done, more", true}, false},
      {"no id", "三次", 1, {}, {"", "", "anonymous, more", true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub;
    push(hub, "q-1", c.atClear, 0, "讲讲 TCP", true);
    push(hub, "done", "done", 0, "q", false);
    push(hub, "", "anonymous", 0, "q", true);
    hub.Clear();
    for (const Push& p : c.before) EXPECT_TRUE(push(hub, p.id, p.answer, 0, p.question, p.streaming).second.Cleared);
    for (int i = 1; i < c.clears; ++i) hub.Clear();
    auto sub = hub.Subscribe(kQueue);
    const auto before = hub.Snapshot();
    auto [snap, r] = push(hub, c.push.id, c.push.answer, 0, c.push.question, c.push.streaming);
    EXPECT_EQ(r.Cleared, c.cleared);
    EXPECT_EQ(r.Accepted, !c.cleared);
    EXPECT_FALSE(r.Updated);
    if (c.cleared) {
      EXPECT_EQ(snap->change, before->change);
      EXPECT_EQ(snap->json(), before->json());
      EXPECT_EQ(sub->take(), nullptr);
      continue;
    }
    ASSERT_NE(sub->take(), nullptr);
    EXPECT_EQ(snap->items[0]->item.id, c.push.id);
    EXPECT_EQ(snap->items[0]->item.question, c.push.question);
    // Once in, the item takes its own pieces as any other.
    auto [later, r2] = push(hub, c.push.id, c.push.answer + "…", 0, "", true);
    EXPECT_EQ(r2.Updated, !c.push.id.empty());
  }
}

// The ids and answers on the board, newest first.
std::vector<std::string> idsOf(const SnapshotRef& snap) {
  std::vector<std::string> out;
  for (const auto& it : snap->items) out.push_back(it->item.id + "=" + it->item.answer);
  return out;
}

// An undo brings the cleared items back below what came since; an id pushed again
// keeps its newer item; an answer that was streaming at the clear takes pieces again.
TEST(Hub, UndoClearRestoresBelowWhatCameSince) {
  Hub hub;
  push(hub, "a", "a1", 0, "q", true);
  push(hub, "b", "b1");
  push(hub, "c", "c1");
  hub.Clear();
  // A further piece, refused while cleared, also one that does not go on from the
  // cleared text (the real answer after a placeholder).
  EXPECT_TRUE(push(hub, "a", "x1", 0, "q", true).second.Cleared);
  push(hub, "d", "d1");
  push(hub, "b", "b2");  // a new item under a cleared id
  auto sub = hub.Subscribe(kQueue);
  const auto restored = hub.UndoClear();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(idsOf(restored), (std::vector<std::string>{"b=b2", "d=d1", "c=c1", "a=a1"}));
  EXPECT_EQ(restored->sequence, 5);  // restored items are not new ones
  const auto change = sub->take();
  ASSERT_NE(change, nullptr);
  EXPECT_TRUE(change->wholeBoard);
  EXPECT_EQ(change->board, restored);

  auto [snap, r] = push(hub, "a", "a1 a2 a3", 0, "q", true);
  EXPECT_FALSE(r.Cleared);
  EXPECT_TRUE(r.Updated);
  EXPECT_EQ(snap->items[3]->item.answer, "a1 a2 a3");
  EXPECT_EQ(hub.UndoClear(), nullptr) << "one clear is undone once";
}

TEST(Hub, UndoClearOnlyWithinItsWindowAndOnlyWhenSomethingWasCleared) {
  struct Case {
    const char* name;
    std::function<void(Hub&)> before;
    std::chrono::seconds after;  // time from the clear to the undo
    bool undone;
  };
  const auto one = [](Hub& h) { push(h, "x", "x1"); };
  const Case cases[] = {
      {"right away", one, std::chrono::seconds(0), true},
      {"at the end of the window", one, Hub::kUndoWindow - std::chrono::seconds(1), true},
      {"after the window", one, Hub::kUndoWindow + std::chrono::seconds(1), false},
      {"no clear yet", [](Hub&) {}, std::chrono::seconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub;
    c.before(hub);
    if (!hub.Snapshot()->items.empty()) hub.Clear();
    const auto at = std::chrono::steady_clock::now() + c.after;
    EXPECT_EQ(hub.UndoClear(at) != nullptr, c.undone);
  }

  // A second click on an empty board keeps the first clear's items for the undo.
  Hub hub;
  push(hub, "x", "x1");
  hub.Clear();
  hub.Clear();
  const auto restored = hub.UndoClear();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(idsOf(restored), std::vector<std::string>{"x=x1"});
}

TEST(Hub, UndoClearKeepsTheBoardAt200) {
  Hub hub;
  for (int i = 1; i <= 150; ++i) push(hub, "old" + std::to_string(i), "o");
  hub.Clear();
  for (int i = 1; i <= 100; ++i) push(hub, "new" + std::to_string(i), "n");
  const auto restored = hub.UndoClear();
  ASSERT_EQ(restored->items.size(), Hub::maxItems);
  EXPECT_EQ(restored->items.front()->item.id, "new100");
  EXPECT_EQ(restored->items[100]->item.id, "old150");  // the newest cleared come back first
  EXPECT_EQ(restored->items.back()->item.id, "old51");
}

// Every change has the next number; a refused push is no change. A snapshot carries
// the number of the last change it shows.
TEST(Hub, ChangesAreNumberedInOrder) {
  Hub hub;
  EXPECT_EQ(hub.Snapshot()->change, 0);
  EXPECT_EQ(push(hub, "a", "x").first->change, 1);
  EXPECT_EQ(push(hub, "a", "x y").first->change, 2);
  EXPECT_EQ(hub.SetAccepting(false)->change, 3);
  EXPECT_EQ(push(hub, "b", "refused").first->change, 3);
  EXPECT_EQ(hub.Clear()->change, 4);
  EXPECT_EQ(hub.Snapshot()->change, 4);
}

TEST(Hub, ClearKeepsTheCounterAndSwitch) {
  Hub hub;
  push(hub, "", "x");
  push(hub, "", "y");
  hub.SetAccepting(false);
  const auto cleared = hub.Clear();
  EXPECT_TRUE(cleared->items.empty());
  EXPECT_EQ(cleared->current(), nullptr);
  EXPECT_EQ(cleared->sequence, 2);
  EXPECT_FALSE(cleared->accepting);
  EXPECT_NE(cleared->json().find(R"("current":null,"items":[])"), std::string::npos);
  hub.SetAccepting(true);
  auto [snap, r] = push(hub, "", "z");
  EXPECT_EQ(r.Entry->item.index, 3);
}

TEST(Hub, EveryChangeReachesEveryFollowerOnce) {
  Hub hub;
  auto a = hub.Subscribe(kQueue);
  auto b = hub.Subscribe(kQueue);
  EXPECT_EQ(hub.SubscriberCount(), 2);
  const auto s1 = hub.SetAccepting(true);  // setting the same value is still a change
  EXPECT_NE(s1->updatedAt, kZeroTimestamp);
  const auto s2 = push(hub, "", "x").first;
  const auto s3 = hub.Clear();
  std::vector<ChangeRef> fromA;
  for (const auto& sub : {a, b}) {
    std::vector<ChangeRef> got;
    while (auto c = sub->take()) got.push_back(c);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->board, s1);  // the very snapshot the caller got
    EXPECT_EQ(got[1]->board, s2);
    EXPECT_EQ(got[2]->board, s3);
    if (fromA.empty())
      fromA = got;
    else
      EXPECT_EQ(got, fromA);  // one encoded change, shared by every follower
  }
  hub.Unsubscribe(a);
  hub.Unsubscribe(a);        // already gone: nothing happens
  hub.Unsubscribe(nullptr);  // none: nothing happens
  EXPECT_EQ(hub.SubscriberCount(), 1);
  push(hub, "", "y");
  EXPECT_EQ(a->queued(), 0u);
  EXPECT_EQ(b->queued(), 1u);
}

// A follower that reads nothing keeps 8 snapshots in order, and the last of them is
// always the board as it stands, however many changes came.
TEST(Hub, LaggingFollowerEndsOnTheCurrentBoard) {
  Hub hub;
  auto sub = hub.Subscribe(kQueue);
  std::vector<SnapshotRef> sent;
  for (int i = 0; i < 50; ++i) sent.push_back(push(hub, "s", "part " + std::to_string(i), 0, "q", true).first);
  std::vector<SnapshotRef> got;
  while (auto c = sub->take()) got.push_back(c->board);
  ASSERT_EQ(got.size(), kQueue);
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], sent[i]);
  EXPECT_EQ(got.back(), sent.back());
  EXPECT_EQ(got.back()->json(), hub.Snapshot()->json());
}

TEST(Hub, SnapshotsShareUnchangedItems) {
  Hub hub;
  push(hub, "a", "x");
  push(hub, "b", "y");
  const auto before = hub.Snapshot();
  const auto after = push(hub, "b", "y z").first;
  EXPECT_EQ(before->items[1], after->items[1]);   // "a" untouched, shared
  EXPECT_NE(before->items[0], after->items[0]);   // "b" replaced
  EXPECT_EQ(before->items[0]->item.answer, "y");  // an old snapshot never changes
}

TEST(Hub, ConcurrentChangesKeepTheInvariants) {
  Hub hub;
  auto sub = hub.Subscribe(kQueue);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&hub, t] {
      for (int i = 0; i < 300; ++i) {
        hub.Push(i % 3 == 0 ? "id" + std::to_string(t) : "", "q", "a", 0, i % 2 == 0);
        if (i % 50 == 0) hub.Clear();
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto snap = hub.Snapshot();
  EXPECT_LE(snap->items.size(), Hub::maxItems);
  std::set<std::string> ids;
  for (const auto& it : snap->items) {
    EXPECT_GE(it->item.index, 1);
    if (!it->item.id.empty()) {
      EXPECT_TRUE(ids.insert(it->item.id).second);
    }
  }
  EXPECT_LE(sub->queued(), kQueue);
}

}  // namespace
}  // namespace corvelanter
