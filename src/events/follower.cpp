#include "events/follower.hpp"

#include <utility>

#include "events/held_items.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvelanter {

namespace asio = boost::asio;

EventFollower::EventFollower(http::Exchange& ex, EventForm form)
    : writer_(ex),
      form_(form),
      heartbeat_(ex.stream().get_executor()),
      done_(ex.stream().get_executor()),
      exchange_(ex) {}

EventFollower::~EventFollower() {
  if (watch_) watch_->stop();
}

void EventFollower::start(SnapshotRef board, std::chrono::nanoseconds heartbeat) {
  watch_ = exchange_.watchPeer([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->end();
  });
  form_.addFirst(batch_, *board);
  newest_ = board;
  batch_.keep(std::move(board));
  period_ = heartbeat;
  nextPing_ = std::chrono::steady_clock::now();
  scheduleHeartbeat();
  flush();
}

void EventFollower::deliver(std::span<const ChangeRef> changes) {
  if (ended_ || finishing_) return;
  if (!changes.empty()) newest_ = changes.back()->board;
  if (writer_.busy()) {
    for (const auto& change : changes) waiting_.offer(change);
    if (newest_ && lagsBeyondBudget(*newest_)) end();
    return;
  }
  for (const auto& change : changes) {
    form_.addChange(batch_, *change);
    batch_.keep(change);
  }
  flush();
}

void EventFollower::finish(std::chrono::nanoseconds grace) {
  if (ended_ || finishing_) return;
  finishing_ = true;
  waiting_.clear();
  if (!writer_.busy()) {
    endedWhole_ = true;
    end();
    return;
  }
  // The heartbeat is done with: its timer now bounds the last write.
  heartbeat_.expires_after(grace);
  heartbeat_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->ended_) return;
    self->end();
  });
}

asio::awaitable<void> EventFollower::finished() {
  while (!ended_ || writer_.busy()) {
    done_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await done_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Everything that waited while a write was in flight, oldest first.
void EventFollower::addWaiting() {
  waiting_.drain([this](ChangeRef change) {
    form_.addChange(batch_, *change);
    batch_.keep(std::move(change));
  });
}

// Sends the batch; the writer tells when a write it could not finish at once is done.
void EventFollower::flush() {
  const std::size_t total = batch_.size();
  if (total == 0) {  // every change was already inside the board the follower holds
    batch_.clear();
    return;
  }
  const auto started =
      writer_.write(batch_.pieces(), total,
                    [self = shared_from_this()](const boost::system::error_code& ec) { self->onWritten(ec); });
  if (started == http::StreamWriter::Start::pending) {
    writeStarted_ = std::chrono::steady_clock::now();
    return;
  }
  batch_.clear();
  if (started == http::StreamWriter::Start::failed) end();
}

void EventFollower::onWritten(const boost::system::error_code& ec) {
  batch_.clear();
  if (ended_) {
    done_.cancel();
    return;
  }
  if (ec) {
    end();
    return;
  }
  if (finishing_) {
    endedWhole_ = true;
    end();
    return;
  }
  addWaiting();
  if (batch_.empty() && std::exchange(pingDue_, false)) batch_.addText(form_.ping());
  flush();
}

void EventFollower::onHeartbeat() {
  if (writer_.busy() && std::chrono::steady_clock::now() - writer_.lastProgress() >= kStallHeartbeats * period_) {
    end();  // the peer has taken nothing for that long: it holds its boards for nobody
    return;
  }
  if (writer_.busy() && newest_ && lagsBeyondBudget(*newest_)) {
    end();
    return;
  }
  if (writer_.busy())
    pingDue_ = true;  // sent when the write in flight is done
  else {
    batch_.addText(form_.ping());
    flush();
  }
}

// A write in flight for a period or more whose boards and changes hold more than the
// budget of what the board no longer has. The changes waiting behind it are newer and
// few (kWaitingChanges, latest wins): the write is where old boards stay. Counted
// only for a follower that lags, so one that keeps up never pays for it.
bool EventFollower::lagsBeyondBudget(const Snapshot& current) const {
  if (!writer_.busy() || std::chrono::steady_clock::now() - writeStarted_ < period_) return false;
  HeldItems held;
  batch_.addHeldTo(held);
  return held.bytesBeyond(current) > kHeldBeyondBoardBytes;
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
    // Once finishing, the timer bounds the last write instead.
    if (ec || !self || self->ended_ || self->finishing_) return;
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
  if (writer_.busy()) {
    // The write in flight completes at once, aborted; `finished` resumes after it.
    writer_.abort();
    return;
  }
  done_.cancel();
}

}  // namespace corvelanter
