#include "events/fanout.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include "events/follower.hpp"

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

// A task on the fan-out's thread that delivers everything waiting by the time it runs.
void FanOut::postDelivery(const asio::any_io_executor& executor, std::weak_ptr<FanOut> weak) {
  asio::post(executor, [weak = std::move(weak)] {
    if (auto self = weak.lock()) self->deliverWaiting();
  });
}

void FanOut::listen() {
  // Offers come from the thread that made the change: one task hops to this thread.
  queue_->setWaker([executor = executor_, weak = weak_from_this()] { postDelivery(executor, weak); });
  arm();
}

FanOut::~FanOut() { hub_->Unsubscribe(queue_); }

void FanOut::join(std::shared_ptr<EventFollower> follower) {
  followers_.push_back(std::move(follower));
  updateCount();
}

// Never called while deliverWaiting walks the list: a follower's stream ends in a
// handler of its own, after the walk that ended it.
void FanOut::leave(const EventFollower* follower) {
  if (std::erase_if(followers_, [&](const auto& f) { return f.get() == follower; }) != 0) updateCount();
}

// Asks to be woken by the next offer, unless a change already waits: then it is
// delivered by a task of its own, as an offer would have.
void FanOut::arm() {
  if (!queue_->prepareToWait()) postDelivery(executor_, weak_from_this());
}

void FanOut::deliverWaiting() {
  taken_.clear();
  while (auto change = queue_->take()) taken_.push_back(std::move(change));
  if (!taken_.empty()) {
    for (const auto& follower : followers_) follower->deliver(taken_);
    // A write that failed in the walk ended its follower; it leaves the list now.
    if (std::erase_if(followers_, [](const auto& f) { return f->ended(); }) != 0) updateCount();
    taken_.clear();
  }
  arm();
}

void FanOut::updateCount() { queue_->setFollowers(static_cast<std::int64_t>(followers_.size())); }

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
