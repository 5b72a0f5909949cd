#pragma once
// How board changes become the bytes of the event stream.
//
// Two forms share one follower queue. The plain stream sends the whole board as a
// `state` event for every change, with a comment as heartbeat. The change stream
// (`?changes=1`) sends the whole board as a `board` event first, then each change as a
// `change` event naming the change it applies on top of, and a `ping` event as
// heartbeat so a page can tell a silent link from a quiet board. A change follower
// whose queue lost a change gets the whole board again instead of a change that would
// not fit the board it holds.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "board/hub.hpp"

namespace corvelanter {

// True when one of the query's parameters is exactly "changes=1": the change stream is
// opt-in, and every other query keeps the plain stream.
bool wantsChanges(std::string_view query);

// The pieces of one write: shared texts of snapshots and changes, the framing around
// them, and the few per-follower heads it owns itself. A batch is reused from write
// to write, so its lists keep their room and a steady stream allocates nothing.
class EventBatch {
 public:
  void addState(const Snapshot& snap);
  void addBoard(const Snapshot& snap, std::int64_t heartbeatMs);
  void addChange(const Change& change);
  void addText(std::string_view constantText);  // text that outlives the batch (a ping)

  // The batch's pieces point into these texts: it holds them until it is cleared.
  void keep(ChangeRef change) { changes_.push_back(std::move(change)); }
  void keep(SnapshotRef board) { boards_.push_back(std::move(board)); }

  // Shows what the batch holds, for accounting (held_items.hpp).
  template <class Held>
  void addHeldTo(Held& held) const {
    for (const auto& board : boards_) held.addBoard(*board);
    for (const auto& change : changes_) held.addChange(*change);
  }

  std::span<const boost::asio::const_buffer> pieces() const { return pieces_; }
  bool empty() const { return pieces_.empty(); }
  std::size_t size() const { return bytes_; }  // bytes in all the pieces
  // Drops the pieces and what they point into, keeping the room for the next write.
  void clear();

 private:
  void add(std::string_view text) {
    pieces_.emplace_back(text.data(), text.size());
    bytes_ += text.size();
  }
  void addJSON(std::span<const std::string_view> json);
  std::string& nextOwnedHead();

  std::vector<boost::asio::const_buffer> pieces_;
  std::size_t bytes_ = 0;
  // Board heads this batch wrote itself. Never shrinks: a cleared batch reuses the
  // strings (and their room) from the front, and a string's bytes stay where they
  // are while later heads are added.
  std::vector<std::unique_ptr<std::string>> owned_;
  std::size_t ownedUsed_ = 0;
  std::vector<ChangeRef> changes_;
  std::vector<SnapshotRef> boards_;
};

// How one follower turns changes into events.
class EventForm {
 public:
  EventForm(bool changes, std::int64_t heartbeatMs) : changes_(changes), heartbeatMs_(heartbeatMs) {}

  // The first event: the board as it stands.
  void addFirst(EventBatch& batch, const Snapshot& board);

  // A change that followed. A change already inside the board the follower holds is
  // skipped. The plain stream sends the change's board. The change stream sends the
  // change only on top of the board the follower holds; after a gap (a change lost
  // at a full queue), and for a change that no op describes, the whole board goes
  // out instead.
  void addChange(EventBatch& batch, const Change& change);

  std::string_view ping() const;

 private:
  bool changes_;
  std::int64_t heartbeatMs_;
  std::int64_t held_ = 0;  // the change number of the board the follower holds
};

}  // namespace corvelanter
