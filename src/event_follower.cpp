#include "event_follower.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvelanter {

namespace asio = boost::asio;

EventFollower::EventFollower(http::Exchange& ex, EventForm form)
    : socket_(ex.stream().socket()),
      chunked_(ex.streamChunked()),
      form_(form),
      heartbeat_(ex.stream().get_executor()),
      done_(ex.stream().get_executor()),
      exchange_(ex) {
  // Writes to an idle follower are tried at once and must never block the thread
  // that serves every follower on it; what the socket cannot take yet is written
  // asynchronously.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  waiting_.reserve(subscriber::kQueueCapacity);
}

EventFollower::~EventFollower() {
  if (watch_) watch_->stop();
}

void EventFollower::start(SnapshotRef board, std::chrono::nanoseconds heartbeat) {
  watch_ = exchange_.watchPeer([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->end();
  });
  form_.addFirst(batch_, *board);
  batch_.keep(std::move(board));
  period_ = heartbeat;
  nextPing_ = std::chrono::steady_clock::now();
  scheduleHeartbeat();
  flush();
}

void EventFollower::deliver(std::span<const ChangeRef> changes) {
  if (ended_) return;
  if (writing_) {
    for (const auto& change : changes) {
      if (waiting_.size() < subscriber::kQueueCapacity)
        waiting_.push_back(change);
      else
        waiting_.back() = change;  // full: the newest waiting change gives way
    }
    return;
  }
  for (const auto& change : changes) {
    form_.addChange(batch_, *change);
    batch_.keep(change);
  }
  flush();
}

asio::awaitable<void> EventFollower::finished() {
  while (!ended_ || writing_) {
    done_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await done_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Everything that waited while a write was in flight, oldest first.
void EventFollower::addWaiting() {
  for (auto& change : waiting_) {
    form_.addChange(batch_, *change);
    batch_.keep(std::move(change));
  }
  waiting_.clear();
}

// Sends the batch: at once as far as the socket takes it, the rest asynchronously.
void EventFollower::flush() {
  const std::size_t total = batch_.size();
  if (total == 0) {  // every change was already inside the board the follower holds
    batch_.clear();
    return;
  }
  out_.clear();
  if (chunked_) {
    chunkHead_ = http::ChunkHead(total);
    out_.push_back(asio::buffer(chunkHead_.text()));
  }
  out_.insert(out_.end(), batch_.pieces().begin(), batch_.pieces().end());
  if (chunked_) out_.push_back(asio::buffer(http::kChunkEnd));

  unsent_ = 0;
  if (!writeWithoutWaiting()) {
    batch_.clear();
    end();
    return;
  }
  if (unsent_ == out_.size()) {
    batch_.clear();
    return;
  }
  writing_ = true;
  lastProgress_ = std::chrono::steady_clock::now();
  writeSome();
}

// Writes what the socket takes without waiting. False when the connection failed.
bool EventFollower::writeWithoutWaiting() {
  while (unsent_ < out_.size()) {
    boost::system::error_code ec;
    const std::size_t sent = socket_.write_some(std::span<const asio::const_buffer>(out_).subspan(unsent_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
    if (ec) return false;
    markSent(sent);
  }
  return true;
}

// Moves `unsent_` past `sent` bytes; the piece they end in is trimmed to its rest.
void EventFollower::markSent(std::size_t sent) {
  while (sent > 0) {
    asio::const_buffer& piece = out_[unsent_];
    if (sent < piece.size()) {
      piece += sent;
      return;
    }
    sent -= piece.size();
    ++unsent_;
  }
}

// One asynchronous write of what is left; each completion that moved bytes counts as
// progress, which the heartbeat checks against the stall limit.
void EventFollower::writeSome() {
  socket_.async_write_some(std::span<const asio::const_buffer>(out_).subspan(unsent_),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t sent) {
                             self->onWroteSome(ec, sent);
                           });
}

void EventFollower::onWroteSome(const boost::system::error_code& ec, std::size_t sent) {
  if (!ec && !ended_) {
    if (sent > 0) lastProgress_ = std::chrono::steady_clock::now();
    markSent(sent);
    if (unsent_ < out_.size()) {
      writeSome();
      return;
    }
  }
  onWritten(ec);
}

void EventFollower::onWritten(const boost::system::error_code& ec) {
  writing_ = false;
  batch_.clear();
  if (ended_) {
    done_.cancel();
    return;
  }
  if (ec) {
    end();
    return;
  }
  addWaiting();
  if (batch_.empty() && std::exchange(pingDue_, false)) batch_.addText(form_.ping());
  flush();
}

void EventFollower::onHeartbeat() {
  if (writing_ && std::chrono::steady_clock::now() - lastProgress_ >= kStallHeartbeats * period_) {
    end();  // the peer has taken nothing for that long: it holds its boards for nobody
    return;
  }
  if (writing_)
    pingDue_ = true;  // sent when the write in flight is done
  else {
    batch_.addText(form_.ping());
    flush();
  }
}

// Arms the next heartbeat on the fixed schedule. Periods missed during a long write
// collapse into one ping.
void EventFollower::scheduleHeartbeat() {
  const auto now = std::chrono::steady_clock::now();
  nextPing_ += period_;
  if (nextPing_ <= now) {
    const auto behind = now - nextPing_;
    nextPing_ += period_ * (behind / period_ + 1);
  }
  heartbeat_.expires_at(nextPing_);
  heartbeat_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->ended_) return;
    self->onHeartbeat();
    if (!self->ended_) self->scheduleHeartbeat();
  });
}

void EventFollower::end() {
  if (ended_) return;
  ended_ = true;
  heartbeat_.cancel();
  if (watch_) watch_->stop();
  waiting_.clear();
  if (writing_) {
    // The write in flight completes at once, aborted; `finished` resumes after it.
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    return;
  }
  done_.cancel();
}

}  // namespace corvelanter
