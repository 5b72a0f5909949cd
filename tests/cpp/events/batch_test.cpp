// What a follower is sent for the changes that reach it: which changes are skipped,
// which become a change event and which a whole board, in both stream forms, and
// that a batch reused from write to write keeps every event's bytes intact.

#include "events/batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelanter {
namespace {

// The batch's bytes in one string.
std::string textOf(const EventBatch& batch) {
  std::string out;
  for (const auto& piece : batch.pieces()) out.append(static_cast<const char*>(piece.data()), piece.size());
  return out;
}

// The event names in a stream text, in order ("ping" for a ping comment).
std::vector<std::string> kindsOf(const std::string& text) {
  std::vector<std::string> kinds;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\n\n", at);
    const std::string event = text.substr(at, end - at);
    kinds.push_back(event.starts_with("event: ") ? event.substr(7, event.find('\n') - 7) : "ping");
    at = end + 2;
  }
  return kinds;
}

// A hub with a first board taken at change 2, and changes 1 to 5 as a follower's
// queue would hold them.
struct Changes {
  Hub hub;
  SubscriberRef sub = hub.Subscribe(8);  // room for all five
  SnapshotRef first;
  std::vector<ChangeRef> numbered;  // numbered[n - 1] is change n

  Changes() {
    hub.Push("a", "q", "x", 0, true);
    hub.Push("a", "q", "xy", 0, true);
    first = hub.Snapshot();
    hub.Push("b", "q2", "z", 0, false);
    hub.SetAccepting(false);
    hub.Clear();
    while (auto c = sub->take()) numbered.push_back(c);
  }
  const Change& change(int n) const { return *numbered[static_cast<std::size_t>(n - 1)]; }
};

TEST(EventForm, SkipsWhatTheFirstBoardHoldsAndSendsAWholeBoardAfterAGap) {
  struct Case {
    const char* name;
    bool changes;
    std::vector<int> delivered;  // change numbers, in the order they reach the follower
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"plain: every later change is a board", false, {1, 2, 3, 4, 5}, {"state", "state", "state", "state"}},
      {"plain: a gap changes nothing", false, {3, 5}, {"state", "state", "state"}},
      {"changes: held ones skipped, then changes", true, {1, 2, 3, 4, 5}, {"board", "change", "change", "change"}},
      {"changes: a gap sends the whole board", true, {3, 5}, {"board", "change", "board"}},
      {"changes: a gap right after the first board", true, {4}, {"board", "board"}},
  };
  const Changes all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventForm form(c.changes, 300);
    EventBatch batch;
    form.addFirst(batch, *all.first);
    for (int n : c.delivered) form.addChange(batch, all.change(n));
    EXPECT_EQ(kindsOf(textOf(batch)), c.kinds);
  }
}

TEST(EventForm, ChangeEventsCarryTheHubsChangeTextAndBoardsTheirNumber) {
  const Changes all;
  EventForm form(true, 300);
  EventBatch batch;
  form.addFirst(batch, *all.first);
  form.addChange(batch, all.change(3));
  form.addChange(batch, all.change(5));  // change 4 lost at a full queue
  const auto& three = all.change(3);
  const std::string expected =
      "event: board\ndata: {\"change\":2,\"heartbeatMs\":300,\"board\":" + all.first->json() + "}\n\n" +
      "event: change\ndata: " + three.head + three.item->json + three.tail + "\n\n" +
      "event: board\ndata: {\"change\":5,\"heartbeatMs\":300,\"board\":" + all.change(5).board->json() + "}\n\n";
  EXPECT_EQ(textOf(batch), expected);
  EXPECT_EQ(batch.size(), expected.size());
}

// A batch is cleared and filled again for every write; the board heads it wrote for
// one write must not show up in, or be overwritten by, the next.
TEST(EventBatch, ReusedBatchWritesEachBoardHeadAfresh) {
  const Changes all;
  EventBatch batch;
  std::vector<std::string> texts;
  for (int round = 0; round < 3; ++round) {
    batch.clear();
    for (int n = 1; n <= 5; ++n) batch.addBoard(*all.change(n).board, 100 * round);
    batch.addText(": ping\n\n");
    texts.push_back(textOf(batch));
  }
  for (int round = 0; round < 3; ++round) {
    std::string expected;
    for (int n = 1; n <= 5; ++n)
      expected += "event: board\ndata: {\"change\":" + std::to_string(n) +
                  ",\"heartbeatMs\":" + std::to_string(100 * round) + ",\"board\":" + all.change(n).board->json() +
                  "}\n\n";
    EXPECT_EQ(texts[static_cast<std::size_t>(round)], expected + ": ping\n\n") << "round " << round;
  }
}

}  // namespace
}  // namespace corvelanter
