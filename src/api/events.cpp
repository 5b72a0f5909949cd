// GET /api/events: the live feed of the board as Server-Sent Events. The forms of the
// events are in events/batch.hpp; how changes reach the followers is in events/fanout.hpp and
// events/follower.hpp.

#include <boost/asio/this_coro.hpp>

#include "api/reply.hpp"
#include "api/server.hpp"
#include "events/batch.hpp"
#include "events/fanout.hpp"
#include "events/follower.hpp"

namespace corvelanter {

namespace {

// A follower refused for want of a place tries again after this long, when others
// may have gone.
constexpr std::string_view kStreamRetrySeconds = "10";

void setEventStreamHeaders(http::Exchange& ex) {
  auto& h = ex.headers();
  h.set(boost::beast::http::field::content_type, "text/event-stream; charset=utf-8");
  h.set(boost::beast::http::field::cache_control, "no-store");
  h.set(boost::beast::http::field::connection, "keep-alive");
  h.set("X-Accel-Buffering", "no");
}

}  // namespace

asio::awaitable<void> Server::handleEvents(http::Exchange& ex) const {
  // A stream holds its connection for as long as it lasts; past the caps
  // (http/stream_places.hpp) it is refused, so pushes always find a place. The
  // display page tries again later by itself.
  if (!ex.takeStreamPlace()) {
    ex.closeAfterReply();
    // The refusal's connection may be closed to make room while its reply goes out.
    const http::Exchange::Reclaimable reclaimable(ex);
    ex.headers().set(boost::beast::http::field::retry_after, kStreamRetrySeconds);
    co_await writeJSON(ex, http::Status::service_unavailable, errorResponse(kTooManyStreamsMessage));
    co_return;
  }
  setEventStreamHeaders(ex);
  if (!co_await ex.startStream(http::Status::ok)) co_return;

  const EventForm form(wantsChanges(ex.rawQuery()),
                       std::chrono::duration_cast<std::chrono::milliseconds>(heartbeat_).count());
  auto follower = std::make_shared<EventFollower>(ex, form);
  // Joined first, then the board: a change in between shows in this board and comes
  // once more from the fan-out, where the follower's form skips it.
  const auto fanOut = fanOuts_->forExecutor(co_await asio::this_coro::executor);
  fanOut->join(follower);
  follower->start(hub_->Snapshot(), heartbeat_);
  // A stop ends the stream whole, so the page sees it end rather than cut, and the
  // program need not wait out its deadline for a stream that would last.
  ex.whenServerStops([weak = std::weak_ptr(follower), grace = ex.replyLimits().stopSendTimeout] {
    if (auto f = weak.lock()) f->finish(grace);
  });
  co_await follower->finished();
  fanOut->leave(follower.get());
  if (follower->endedWhole()) co_await ex.endStream();
}

}  // namespace corvelanter
