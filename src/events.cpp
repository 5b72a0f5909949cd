// GET /api/events: the live feed of the board as Server-Sent Events.

#include <algorithm>
#include <array>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log.hpp"
#include "server.hpp"

namespace corvelanter {

namespace {

constexpr std::string_view kEventHead = "event: state\ndata: ";
constexpr std::string_view kEventTail = "\n\n";
constexpr std::string_view kPing = ": ping\n\n";

// What the three wake-up sources of one stream share with its loop. Everything here
// is touched only on the connection's strand; offers from other threads reach it by
// posting a cancel of `wake`.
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

}  // namespace

// State events for snapshots in order. The snapshot's JSON, assembled once by the hub
// and shared by every follower, goes out as it is between each event's head and tail;
// several waiting events leave in one write.
asio::awaitable<bool> writeStateEvents(http::Exchange& ex, std::span<const SnapshotRef> snapshots) {
  std::array<asio::const_buffer, 3 * subscriber::kQueueCapacity> pieces;
  std::size_t n = 0;
  for (const auto& snap : snapshots.first(std::min(snapshots.size(), subscriber::kQueueCapacity))) {
    pieces[n++] = asio::buffer(kEventHead);
    pieces[n++] = asio::buffer(snap->json());
    pieces[n++] = asio::buffer(kEventTail);
  }
  co_return co_await ex.writeStream(std::span<const asio::const_buffer>(pieces.data(), n));
}

// One state event.
asio::awaitable<bool> writeStateEvent(http::Exchange& ex, const SnapshotRef& snapshot) {
  co_return co_await writeStateEvents(ex, std::span<const SnapshotRef>(&snapshot, 1));
}

asio::awaitable<void> Server::handleEvents(http::Exchange& ex) const {
  auto& h = ex.headers();
  h.set(boost::beast::http::field::content_type, "text/event-stream; charset=utf-8");
  h.set(boost::beast::http::field::cache_control, "no-store");
  h.set(boost::beast::http::field::connection, "keep-alive");
  h.set("X-Accel-Buffering", "no");
  if (!co_await ex.startStream(http::Status::ok)) co_return;

  const SubscriberRef sub = hub_->Subscribe();
  struct Leave {
    Hub* hub;
    SubscriberRef sub;
    ~Leave() { hub->Unsubscribe(sub); }
  } leave{hub_.get(), sub};

  auto executor = co_await asio::this_coro::executor;
  auto st = std::make_shared<StreamState>(executor);
  st->wake.expires_at(std::chrono::steady_clock::time_point::max());
  // Offers come from other threads: hop onto this stream's strand to wake it.
  sub->setWaker([executor, weak = std::weak_ptr(st)] {
    asio::post(executor, [weak] {
      if (auto st = weak.lock()) st->wake.cancel();
    });
  });
  auto watch = ex.watchPeer([weak = std::weak_ptr(st)] {
    if (auto st = weak.lock()) {
      st->peerGone = true;
      st->wake.cancel();
    }
  });
  struct Stop {
    std::shared_ptr<StreamState> st;
    std::shared_ptr<http::Exchange::PeerWatch> watch;
    ~Stop() {
      st->heartbeat.cancel();
      watch->stop();
    }
  } stop{st, watch};

  // Subscribed first, then the board: a change in between shows in this snapshot and
  // comes once more from the queue, so none is missed.
  if (!co_await writeStateEvent(ex, hub_->Snapshot())) co_return;

  st->period = heartbeat_;
  st->nextPing = std::chrono::steady_clock::now();
  scheduleHeartbeat(st);

  for (;;) {
    if (st->peerGone) co_return;
    // Everything waiting goes out together, oldest first.
    std::array<SnapshotRef, subscriber::kQueueCapacity> batch;
    std::size_t waiting = 0;
    while (waiting < batch.size() && (batch[waiting] = sub->take())) ++waiting;
    if (waiting > 0) {
      if (!co_await writeStateEvents(ex, std::span<const SnapshotRef>(batch.data(), waiting))) co_return;
      continue;
    }
    if (st->pingDue) {
      st->pingDue = false;
      const std::array<asio::const_buffer, 1> ping{asio::buffer(kPing)};
      if (!co_await ex.writeStream(ping)) co_return;
      continue;
    }
    if (!sub->prepareToWait()) continue;
    st->wake.expires_at(std::chrono::steady_clock::time_point::max());
    co_await st->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace corvelanter
