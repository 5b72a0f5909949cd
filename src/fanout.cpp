#include "fanout.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include "event_follower.hpp"

namespace corvelanter {

namespace asio = boost::asio;

std::shared_ptr<FanOut> FanOut::make(std::shared_ptr<Hub> hub, asio::any_io_executor executor) {
  auto made = std::make_shared<FanOut>(std::move(hub), std::move(executor));
  made->listen();
  return made;
}

FanOut::FanOut(std::shared_ptr<Hub> hub, asio::any_io_executor executor)
    : hub_(std::move(hub)), executor_(std::move(executor)), queue_(hub_->Subscribe(kThreadQueueCapacity)) {
  queue_->setFollowers(0);
  taken_.reserve(kThreadQueueCapacity);
}

void FanOut::listen() {
  // Offers come from the thread that made the change: one task hops to this thread
  // and delivers everything that waits by the time it runs.
  queue_->setWaker([executor = executor_, weak = weak_from_this()] {
    asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->deliverWaiting();
    });
  });
  arm();
}

FanOut::~FanOut() { hub_->Unsubscribe(queue_); }

void FanOut::join(std::shared_ptr<EventFollower> follower) {
  followers_.push_back(std::move(follower));
  updateCount();
}

void FanOut::leave(const EventFollower* follower) {
  auto it = std::find_if(followers_.begin(), followers_.end(), [&](const auto& f) { return f.get() == follower; });
  if (it == followers_.end()) return;
  if (delivering_)
    it->reset();  // the walk in progress skips it; the gap goes when the walk ends
  else
    followers_.erase(it);
  updateCount();
}

// Asks to be woken by the next offer, unless a change already waits: then it is
// delivered by a task of its own, as an offer would have.
void FanOut::arm() {
  if (queue_->prepareToWait()) return;
  asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->deliverWaiting();
  });
}

void FanOut::deliverWaiting() {
  taken_.clear();
  while (auto change = queue_->take()) taken_.push_back(std::move(change));
  if (!taken_.empty()) {
    delivering_ = true;
    for (std::size_t i = 0; i < followers_.size(); ++i)
      if (followers_[i]) followers_[i]->deliver(taken_);
    delivering_ = false;
    const auto gone = std::erase_if(followers_, [](const auto& f) { return !f || f->ended(); });
    if (gone != 0) updateCount();
    taken_.clear();
  }
  arm();
}

void FanOut::updateCount() {
  const auto live = std::count_if(followers_.begin(), followers_.end(), [](const auto& f) { return f != nullptr; });
  queue_->setFollowers(static_cast<std::int64_t>(live));
}

std::shared_ptr<FanOut> FanOuts::forExecutor(const asio::any_io_executor& executor) {
  const asio::execution_context* context = &asio::query(executor, asio::execution::context);
  std::lock_guard lock(mu_);
  std::erase_if(byContext_, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [ctx, weak] : byContext_)
    if (ctx == context)
      if (auto found = weak.lock()) return found;
  auto made = FanOut::make(hub_, executor);
  byContext_.emplace_back(context, made);
  return made;
}

}  // namespace corvelanter
