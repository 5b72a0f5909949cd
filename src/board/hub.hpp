#pragma once
// The board: the accept switch, the counter of new items, the newest-first list of
// at most 200 items, the time of the last change, and the followers of the event
// stream.
//
// Thread safety: every Hub operation may be called from any thread at any time.
// One mutex (mu_) guards the board and the follower set; it is held only for the
// change itself and for copying pointers, never for I/O. A change and its snapshot
// are made in one locked section, so every snapshot shows a state that really
// existed and the caller gets exactly the snapshot its followers are offered.
// Offers to followers happen outside mu_ but under a second mutex (offerMu_), which a
// change takes before it lets go of mu_: changes are offered in the order they were
// made, so every follower sees them in that order and its last event is the board as
// it stands. Offers never wait for a follower, so offerMu_ is held only for queue
// operations, and a change that waits for it under mu_ waits only for those. Lock
// order: mu_, then offerMu_, then a subscriber's own mutex.
//
// Sharing: items are immutable once on the board and shared between snapshots; a
// change replaces one item. Each item's JSON text is made once, when the item is
// created or changed. A snapshot is a list of pointers to those texts: its JSON is
// written as the pieces in order (jsonPieces), never assembled, so a snapshot costs a
// few hundred pointers whatever the answers weigh. A change is encoded once, when it
// is made, and all followers share its bytes.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/change_ops.hpp"
#include "board/cleared_answers.hpp"
#include "core/waking_queue.hpp"

namespace corvelanter {

// One question with its answer.
struct Item {
  std::string id;          // chosen by the pusher so later pushes update this item; may be empty
  std::int64_t index = 0;  // the number shown on the card; at least 1 on the board
  std::string question;
  std::string answer;      // Markdown
  bool streaming = false;  // the pusher is still generating the answer
  std::string receivedAt;  // when the item was created on the board (time stamp)
};

// An item as the board holds it, with its JSON text made once.
struct StoredItem {
  explicit StoredItem(Item value);
  Item item;
  std::string json;
};
using ItemRef = std::shared_ptr<const StoredItem>;

// The JSON form of an item: "id" left out when empty, "streaming" when false.
std::string itemJSON(const Item& item);

// The board as it was at one change. Never changed after it is taken.
class Snapshot {
 public:
  Snapshot(bool accepting, std::int64_t sequence, std::string updatedAt, std::vector<ItemRef> items,
           std::int64_t change);

  bool accepting;
  std::int64_t sequence;
  std::string updatedAt;
  std::vector<ItemRef> items;  // newest first
  // The hub's count of changes when this board was taken: 0 for the fresh board, one
  // more for every change. Internal: it is not part of the board's JSON.
  std::int64_t change;

  // The newest item, or null when the board is empty.
  const StoredItem* current() const { return items.empty() ? nullptr : items.front().get(); }

  // The compact JSON text, without a trailing line feed, as consecutive pieces that
  // point into this snapshot and its items (valid while the snapshot lives). The list
  // is made on first need and shared by every reader, so a broadcast to many
  // followers of the plain stream lists the items once, not once per follower.
  const std::vector<std::string_view>& jsonPieces() const;
  // The same text in one string; for tests and tools, never on the serving path.
  std::string json() const;

 private:
  std::string head_;  // everything up to and including "current":
  // Made once, by whichever reader comes first. Not std::call_once: glibc's ends
  // every first call with a futex system call, one per change on the busiest path.
  mutable std::atomic<bool> piecesReady_{false};
  mutable std::mutex piecesMu_;
  mutable std::vector<std::string_view> pieces_;
};
using SnapshotRef = std::shared_ptr<const Snapshot>;

// One change of the board as followers receive it: the board after the change and the
// change's own JSON (the data of a change event), encoded once when the change is
// made. The JSON is `head`, then the item's JSON when the change carries one, then
// `tail`, so an item's text is never copied into the change.
struct Change {
  SnapshotRef board;  // board->change numbers this change; the change applies on board->change - 1
  std::string head;
  ItemRef item;  // may be null
  std::string tail;
  // Sent as the whole board on the change stream too: the change restores many items
  // at once (an undo of a clear), which no op describes. Its head and tail are empty.
  bool wholeBoard = false;

  // The change's JSON as consecutive pieces (valid while the change lives); the
  // middle one is empty when the change carries no item.
  std::array<std::string_view, 3> jsonPieces() const;
};
using ChangeRef = std::shared_ptr<const Change>;

// The second result of Push.
struct pushResult {
  bool Accepted = false;  // the push changed the board (false while paused or cleared)
  bool Updated = false;   // an item with the same id was changed in place
  // Refused as a further piece of an answer that was still streaming when the
  // board was cleared (board/cleared_answers.hpp): the user cleared it away.
  bool Cleared = false;
  ItemRef Entry;  // the item as the board holds it after the push; null when not accepted
};

// A queue of changes that broadcasts fill without waiting, with the wake-up of its
// reader (core/waking_queue.hpp): one follower's own, or the one all the followers of
// an I/O thread share (events/fanout.hpp), which only that thread reads. When it is
// full the newest waiting change is replaced, so a lagging follower still ends on the
// board as it stands (a follower that applies changes sees the gap in the change
// numbers and takes the whole board).
class subscriber : public WakingQueue<ChangeRef> {
 public:
  using WakingQueue::WakingQueue;

  // How many followers this queue serves: one for a follower's own queue, any number
  // for a queue that all the followers of one thread share. The hub's follower count
  // is their sum.
  void setFollowers(std::int64_t count) { followers_.store(count, std::memory_order_relaxed); }
  std::int64_t followers() const { return followers_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> followers_{1};
};
using SubscriberRef = std::shared_ptr<subscriber>;

class Hub {
 public:
  static constexpr std::size_t maxItems = 200;

  Hub();  // accepting, empty board, sequence 0, updatedAt the zero time, no followers

  SnapshotRef Snapshot() const;
  SnapshotRef SetAccepting(bool accepting);
  std::pair<SnapshotRef, pushResult> Push(std::string id, std::string question, std::string answer, std::int64_t index,
                                          bool streaming);
  SnapshotRef Clear();

  // How long after a clear it may be undone: long enough for a mis-click to be
  // noticed, short enough that an undo never brings back a board the user forgot.
  static constexpr std::chrono::seconds kUndoWindow{10};
  // Undoes the last clear when it is at most kUndoWindow old at `now` and not undone
  // yet: the cleared items come back below the items pushed since; an id pushed again
  // since keeps its newer item; the board keeps at most maxItems (the oldest go).
  // Restored ids are no longer refused as cleared. Null when there is nothing to undo.
  SnapshotRef UndoClear(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Lets go of the last clear's items once it can no longer be undone at `now`, so
  // a clear gives their memory back when its undo window ends.
  struct ExpiredClear {
    bool forgot = false;  // items were let go (the caller may hand the memory to the system)
    // The end of the undo window of a clear still held: when to ask again.
    std::optional<std::chrono::steady_clock::time_point> undoableUntil;
  };
  ExpiredClear ForgetExpiredClear(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // A new queue of `capacity` changes, offered every change from now on.
  SubscriberRef Subscribe(std::size_t capacity);
  void Unsubscribe(const SubscriberRef& sub);  // null or unknown: nothing happens
  std::int64_t SubscriberCount() const;        // followers, summed over the subscribers

 private:
  using Followers = std::shared_ptr<const std::vector<SubscriberRef>>;

  SnapshotRef snapshotLocked() const;
  std::ptrdiff_t indexOfLocked(std::string_view id) const;
  // The two steps of an accepted push, each ending the change it makes: the item at
  // `at` changed in place (its answer grown or the item replaced), or a new item
  // put first. Called with `board` (a lock of mu_) held; let it go.
  std::pair<SnapshotRef, pushResult> updateItem(std::unique_lock<std::mutex>& board, std::size_t at,
                                                std::string question, std::string answer, bool streaming);
  std::pair<SnapshotRef, pushResult> insertItem(std::unique_lock<std::mutex>& board, std::string id,
                                                std::string question, std::string answer, std::int64_t index,
                                                bool streaming);
  // Ends a change: numbers it, takes its snapshot, and offers the change to every
  // follower in change order. `op` is the op's part of the change's JSON (the list
  // of ops: change_ops.hpp) and `item` the item its text leaves room for, if any;
  // without an op (a change no op describes) followers of the change stream get the
  // whole board. Every change ends here, so none can be offered out of order.
  // Called with `board` (a lock of mu_) held; lets it go.
  SnapshotRef publish(std::unique_lock<std::mutex>& board, std::optional<OpWriter> op, ItemRef item);

  mutable std::mutex mu_;
  std::mutex offerMu_;  // held from the end of a change until it is offered to all
  bool accepting_ = true;
  std::int64_t sequence_ = 0;
  std::int64_t change_ = 0;  // changes made since start
  std::string updatedAt_;
  std::vector<ItemRef> items_;
  // The answers that were still streaming at a clear, whose further pieces are
  // refused; a method that puts cleared items back must forget their ids here.
  ClearedAnswers cleared_{maxItems};
  // The items of the last clear, newest first, kept for UndoClear until the next
  // clear that removes something, the undo, or ForgetExpiredClear after the undo
  // window (at most maxItems), and when that clear happened.
  std::vector<ItemRef> lastCleared_;
  std::chrono::steady_clock::time_point clearedAt_;
  // Copied on write so a broadcast copies one pointer under the lock, however many
  // followers there are.
  Followers subs_;
};

// NewHub: the one hub the program makes at start.
inline std::shared_ptr<Hub> NewHub() { return std::make_shared<Hub>(); }

}  // namespace corvelanter
