#pragma once
// The board: the accept switch, the counter of new items, the newest-first list of
// at most 200 items, the time of the last change, and the followers of the event
// stream.
//
// Thread safety: every Hub operation may be called from any thread at any time.
// One mutex (mu_) guards the board and the follower set; it is held only for the
// change itself and for copying pointers, never for I/O or while offering to
// followers. A change and its snapshot are made in one locked section, so every
// snapshot shows a state that really existed and the caller gets exactly the
// snapshot its followers are offered.
//
// Sharing: items are immutable once on the board and shared between snapshots; a
// change replaces one item. Each item's JSON text is made once, when the item is
// created or changed, and a snapshot's JSON text is assembled at most once, on first
// need, from those pieces; all readers share it. Nothing is re-encoded per follower.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  Snapshot(bool accepting, std::int64_t sequence, std::string updatedAt, std::vector<ItemRef> items);

  bool accepting;
  std::int64_t sequence;
  std::string updatedAt;
  std::vector<ItemRef> items;  // newest first

  // The newest item, or null when the board is empty.
  const StoredItem* current() const { return items.empty() ? nullptr : items.front().get(); }

  // The compact JSON text, without a trailing line feed; assembled on the first call.
  const std::string& json() const;

 private:
  mutable std::once_flag jsonOnce_;
  mutable std::string json_;
};
using SnapshotRef = std::shared_ptr<const Snapshot>;

// The second result of Push.
struct pushResult {
  bool Accepted = false;  // the push changed the board (false while paused)
  bool Updated = false;   // an item with the same id was changed in place
  ItemRef Entry;          // the item as the board holds it after the push; null when not accepted
};

// One follower of the event stream: a queue of snapshots that broadcasts fill without
// waiting and that only the follower's own stream reads.
class subscriber {
 public:
  // Room for 8 snapshots: enough to ride out a burst while the follower writes;
  // beyond that the follower needs only the newest board, not every step.
  static constexpr std::size_t kQueueCapacity = 8;

  // Never waits. When the queue is full the newest waiting snapshot is replaced by
  // this one, so a lagging follower still ends on the board as it stands.
  void offer(SnapshotRef snapshot);

  // The oldest waiting snapshot, or null when none waits.
  SnapshotRef take();

  // The follower's reader registers how to be woken (once, before it first waits).
  void setWaker(std::function<void()> wake);
  // Called by the reader before it sleeps: false when a snapshot already waits. When
  // it returns true, the next offer calls the waker once.
  bool prepareToWait();

  std::size_t queued() const;

 private:
  mutable std::mutex m_;
  std::deque<SnapshotRef> ch_;
  bool waiting_ = false;
  std::function<void()> wake_;
};
using SubscriberRef = std::shared_ptr<subscriber>;

class Hub {
 public:
  static constexpr std::size_t maxItems = 200;

  Hub();  // accepting, empty board, sequence 0, updatedAt the zero time, no followers

  SnapshotRef Snapshot() const;
  SnapshotRef SetAccepting(bool accepting);
  std::pair<SnapshotRef, pushResult> Push(std::string id, std::string question, std::string answer,
                                          std::int64_t index, bool streaming);
  SnapshotRef Clear();

  SubscriberRef Subscribe();
  void Unsubscribe(const SubscriberRef& sub);  // null or unknown: nothing happens
  std::int64_t SubscriberCount() const;

 private:
  SnapshotRef snapshotLocked() const;
  std::ptrdiff_t indexOfLocked(std::string_view id) const;
  void broadcast(const SnapshotRef& snapshot) const;

  mutable std::mutex mu_;
  bool accepting_ = true;
  std::int64_t sequence_ = 0;
  std::string updatedAt_;
  std::vector<ItemRef> items_;
  // Copied on write so a broadcast copies one pointer under the lock, however many
  // followers there are.
  std::shared_ptr<const std::vector<SubscriberRef>> subs_;
};

// NewHub: the one hub the program makes at start.
inline std::shared_ptr<Hub> NewHub() { return std::make_shared<Hub>(); }

}  // namespace corvelanter
