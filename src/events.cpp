// GET /api/events: the live feed of the board as Server-Sent Events.
//
// Two forms share one follower queue. The plain stream sends the whole board as a
// `state` event for every change, with a comment as heartbeat. The change stream
// (`?changes=1`) sends the whole board as a `board` event first, then each change as a
// `change` event naming the change it applies on top of, and a `ping` event as
// heartbeat so a page can tell a silent link from a quiet board. A change follower
// whose queue lost a change gets the whole board again instead of a change that would
// not fit the board it holds.

#include <algorithm>
#include <array>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log.hpp"
#include "server.hpp"

namespace corvelanter {

namespace {

constexpr std::string_view kStateHead = "event: state\ndata: ";
constexpr std::string_view kBoardHead = "event: board\ndata: ";
constexpr std::string_view kChangeHead = "event: change\ndata: ";
constexpr std::string_view kEventTail = "\n\n";
constexpr std::string_view kPing = ": ping\n\n";
constexpr std::string_view kPingEvent = "event: ping\ndata: {}\n\n";

// True when one of the query's parameters is exactly "changes=1": the change stream is
// opt-in, and every other query keeps the plain stream.
bool wantsChanges(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    if (query.substr(0, amp) == "changes=1") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// The pieces of one write: shared texts of snapshots and changes, the framing around
// them, and the few per-follower heads it owns itself.
class EventBatch {
 public:
  void addState(const Snapshot& snap) {
    add(kStateHead);
    addJSON(snap.jsonPieces());
    add(kEventTail);
  }
  void addBoard(const Snapshot& snap, std::int64_t heartbeatMs) {
    std::string& head = owned_.emplace_back(kBoardHead);
    head += R"({"change":)";
    appendJSONInt(head, snap.change);
    head += R"(,"heartbeatMs":)";
    appendJSONInt(head, heartbeatMs);
    head += R"(,"board":)";
    add(head);
    addJSON(snap.jsonPieces());
    add("}");
    add(kEventTail);
  }
  void addChange(const Change& change) {
    add(kChangeHead);
    addJSON(change.jsonPieces());
    add(kEventTail);
  }
  // The batch's pieces point into these texts: it holds them until it is written.
  void keep(ChangeRef change) { changes_.push_back(std::move(change)); }
  void keep(SnapshotRef board) { boards_.push_back(std::move(board)); }

  std::span<const asio::const_buffer> pieces() const { return pieces_; }
  bool empty() const { return pieces_.empty(); }

 private:
  void add(std::string_view text) { pieces_.emplace_back(text.data(), text.size()); }
  void addJSON(std::span<const std::string_view> json) {
    for (auto piece : json)
      if (!piece.empty()) add(piece);
  }
  std::vector<asio::const_buffer> pieces_;
  std::deque<std::string> owned_;  // a deque: earlier heads stay where they are as it grows
  std::vector<ChangeRef> changes_;
  std::vector<SnapshotRef> boards_;
};

// What the three wake-up sources of one stream share with its loop. Everything here
// is touched only on the connection's own thread; offers from other threads reach it
// by posting a cancel of `wake`.
struct StreamState {
  explicit StreamState(const asio::any_io_executor& ex) : wake(ex), heartbeat(ex) {}
  asio::steady_timer wake;       // the loop sleeps on this; any source cancels it
  asio::steady_timer heartbeat;  // falls due every period, not reset by events
  std::chrono::steady_clock::time_point nextPing;
  std::chrono::nanoseconds period{};
  bool pingDue = false;
  bool peerGone = false;
};

// Arms the next heartbeat on the fixed schedule. Periods missed during a long write
// collapse into one ping.
void scheduleHeartbeat(const std::shared_ptr<StreamState>& st) {
  const auto now = std::chrono::steady_clock::now();
  st->nextPing += st->period;
  if (st->nextPing <= now) {
    const auto behind = now - st->nextPing;
    st->nextPing += st->period * (behind / st->period + 1);
  }
  st->heartbeat.expires_at(st->nextPing);
  st->heartbeat.async_wait([weak = std::weak_ptr(st)](boost::system::error_code ec) {
    auto st = weak.lock();
    if (ec || !st) return;
    st->pingDue = true;
    st->wake.cancel();
    scheduleHeartbeat(st);
  });
}

// How one follower turns its queued changes into events.
class EventForm {
 public:
  EventForm(bool changes, std::int64_t heartbeatMs) : changes_(changes), heartbeatMs_(heartbeatMs) {}

  // The first event: the board as it stands.
  void addFirst(EventBatch& batch, const Snapshot& board) {
    if (!changes_) {
      batch.addState(board);
      return;
    }
    batch.addBoard(board, heartbeatMs_);
    held_ = board.change;
  }

  // A queued change. The plain stream sends every change's board, as it always has.
  // The change stream sends a change only on top of the board the follower holds:
  // one already inside the first board is skipped, and after a gap (a change lost
  // at the full queue) the whole board goes out instead.
  void addQueued(EventBatch& batch, const Change& change) {
    if (!changes_) {
      batch.addState(*change.board);
      return;
    }
    const std::int64_t number = change.board->change;
    if (number <= held_) return;
    if (number == held_ + 1)
      batch.addChange(change);
    else
      batch.addBoard(*change.board, heartbeatMs_);
    held_ = number;
  }

  std::string_view ping() const { return changes_ ? kPingEvent : kPing; }

 private:
  bool changes_;
  std::int64_t heartbeatMs_;
  std::int64_t held_ = 0;  // change stream: the change number of the board the follower holds
};

// One follower's place in the hub and its three wake-up sources: offers to its
// queue, the heartbeat and the peer going away. The destructor leaves the hub and
// stops the timer and the peer watch, whichever way the stream ends.
class FollowerLink {
 public:
  FollowerLink(Hub& hub, http::Exchange& ex, const asio::any_io_executor& executor)
      : hub_(hub), sub_(hub.Subscribe()), st_(std::make_shared<StreamState>(executor)) {
    st_->wake.expires_at(std::chrono::steady_clock::time_point::max());
    // Offers come from other threads: hop onto this stream's thread to wake it.
    sub_->setWaker([executor, weak = std::weak_ptr(st_)] {
      asio::post(executor, [weak] {
        if (auto st = weak.lock()) st->wake.cancel();
      });
    });
    watch_ = ex.watchPeer([weak = std::weak_ptr(st_)] {
      if (auto st = weak.lock()) {
        st->peerGone = true;
        st->wake.cancel();
      }
    });
  }
  ~FollowerLink() {
    st_->heartbeat.cancel();
    watch_->stop();
    hub_.Unsubscribe(sub_);
  }
  FollowerLink(const FollowerLink&) = delete;
  FollowerLink& operator=(const FollowerLink&) = delete;

  // Heartbeats from now on, one every period.
  void startHeartbeat(std::chrono::nanoseconds period) {
    st_->period = period;
    st_->nextPing = std::chrono::steady_clock::now();
    scheduleHeartbeat(st_);
  }

  bool peerGone() const { return st_->peerGone; }

  // Everything waiting in the queue, oldest first, into the batch in the form's events.
  void takeQueued(EventBatch& batch, EventForm& form) {
    for (std::size_t taken = 0; taken < subscriber::kQueueCapacity; ++taken) {
      ChangeRef change = sub_->take();
      if (!change) return;
      form.addQueued(batch, *change);
      batch.keep(std::move(change));
    }
  }

  // True once for each heartbeat that fell due.
  bool takePing() { return std::exchange(st_->pingDue, false); }

  // Sleeps until an offer, a heartbeat or the peer leaving; returns at once when a
  // change already waits.
  asio::awaitable<void> sleep() {
    if (!sub_->prepareToWait()) co_return;
    st_->wake.expires_at(std::chrono::steady_clock::time_point::max());
    co_await st_->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }

 private:
  Hub& hub_;
  SubscriberRef sub_;
  std::shared_ptr<StreamState> st_;
  std::shared_ptr<http::Exchange::PeerWatch> watch_;
};

void setEventStreamHeaders(http::Exchange& ex) {
  auto& h = ex.headers();
  h.set(boost::beast::http::field::content_type, "text/event-stream; charset=utf-8");
  h.set(boost::beast::http::field::cache_control, "no-store");
  h.set(boost::beast::http::field::connection, "keep-alive");
  h.set("X-Accel-Buffering", "no");
}

}  // namespace

asio::awaitable<void> Server::handleEvents(http::Exchange& ex) const {
  setEventStreamHeaders(ex);
  if (!co_await ex.startStream(http::Status::ok)) co_return;

  // Subscribed first, then the board: a change in between shows in this board and
  // comes once more from the queue, where the form skips or repeats it as it must.
  FollowerLink link(*hub_, ex, co_await asio::this_coro::executor);
  EventForm form(wantsChanges(ex.rawQuery()),
                 std::chrono::duration_cast<std::chrono::milliseconds>(heartbeat_).count());
  {
    EventBatch first;
    SnapshotRef board = hub_->Snapshot();
    form.addFirst(first, *board);
    first.keep(std::move(board));
    if (!co_await ex.writeStream(first.pieces())) co_return;
  }
  link.startHeartbeat(heartbeat_);

  while (!link.peerGone()) {
    EventBatch batch;
    link.takeQueued(batch, form);
    if (!batch.empty()) {
      if (!co_await ex.writeStream(batch.pieces())) co_return;
      continue;
    }
    if (link.takePing()) {
      const std::string_view ping = form.ping();
      const std::array<asio::const_buffer, 1> pieces{asio::buffer(ping.data(), ping.size())};
      if (!co_await ex.writeStream(pieces)) co_return;
      continue;
    }
    co_await link.sleep();
  }
}

}  // namespace corvelanter
