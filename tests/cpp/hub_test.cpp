#include "hub.hpp"
#include "json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <set>
#include <thread>

namespace corvelanter {
namespace {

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
  auto sub = hub.Subscribe();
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
    auto sub = hub.Subscribe();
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

// Clearing removes answers that are still streaming for good: their later pieces are
// refused (as cleared, not re-created with an empty question) until the last piece
// or the next clear.
TEST(Hub, ClearedStreamingAnswersStayGone) {
  Hub hub;
  push(hub, "streaming", "half", 0, "q", true);
  push(hub, "finished", "done", 0, "q", false);
  push(hub, "", "anonymous", 0, "q", true);
  hub.Clear();
  auto sub = hub.Subscribe();
  struct Step {
    const char* name;
    std::string id;
    bool streaming;
    bool cleared;  // refused as cleared; otherwise a new item
  };
  const Step steps[] = {
      {"a piece of the cleared answer", "streaming", true, true},
      {"another piece", "streaming", true, true},
      {"its last piece", "streaming", false, true},
      {"the id once its answer ended", "streaming", true, false},
      {"an answer that had finished", "finished", false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const auto before = hub.Snapshot();
    auto [snap, r] = push(hub, s.id, "more", 0, "", s.streaming);
    EXPECT_EQ(r.Cleared, s.cleared);
    EXPECT_EQ(r.Accepted, !s.cleared);
    EXPECT_FALSE(r.Updated);
    if (s.cleared) {
      EXPECT_EQ(snap->change, before->change);
      EXPECT_EQ(snap->json(), before->json());
      EXPECT_EQ(sub->take(), nullptr);
    } else {
      EXPECT_EQ(snap->items[0]->item.id, s.id);
      ASSERT_NE(sub->take(), nullptr);
    }
  }

  // The next clear forgets the ids of the one before.
  push(hub, "second", "half", 0, "q", true);
  hub.Clear();
  hub.Clear();
  EXPECT_TRUE(push(hub, "second", "again", 0, "q", true).second.Accepted);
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
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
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
  auto sub = hub.Subscribe();
  std::vector<SnapshotRef> sent;
  for (int i = 0; i < 50; ++i) sent.push_back(push(hub, "s", "part " + std::to_string(i), 0, "q", true).first);
  std::vector<SnapshotRef> got;
  while (auto c = sub->take()) got.push_back(c->board);
  ASSERT_EQ(got.size(), subscriber::kQueueCapacity);
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], sent[i]);
  EXPECT_EQ(got.back(), sent.back());
  EXPECT_EQ(got.back()->json(), hub.Snapshot()->json());
}

TEST(Hub, WakerRunsOnceForAnOfferAfterPrepareToWait) {
  subscriber sub;
  int woken = 0;
  sub.setWaker([&] { ++woken; });
  Hub hub;
  auto snap = std::make_shared<const Change>(Change{hub.Snapshot(), "", nullptr, ""});
  sub.offer(snap);  // nobody waits: no wake-up
  EXPECT_EQ(woken, 0);
  EXPECT_FALSE(sub.prepareToWait());  // something already waits in the queue
  sub.take();
  EXPECT_TRUE(sub.prepareToWait());
  sub.offer(snap);
  sub.offer(snap);
  EXPECT_EQ(woken, 1);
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
  auto sub = hub.Subscribe();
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
  EXPECT_LE(sub->queued(), subscriber::kQueueCapacity);
}

}  // namespace
}  // namespace corvelanter
