#pragma once
// Delivery of board changes to the event-stream followers of one I/O thread.
//
// A connection stays on one I/O thread for its life, and so does a follower. Each
// thread that has followers has one FanOut, and the FanOut is the hub's subscriber for
// all of them: a change costs the publishing thread one queue offer per I/O thread and
// at most one task posted to each, however many followers there are. That task runs on
// the followers' thread, takes every change waiting in the queue, and hands them in
// order to each follower, which writes them at once when it is idle
// (follower.hpp). Everything about the followers is touched on their thread
// only: only the hub's queue is shared, and it has its own lock.
//
// The thread's queue keeps the hub's rule, the newest waiting change gives way when
// full, but holds kThreadQueueCapacity changes: it is drained by the thread itself,
// never by a peer, and the task takes all of it each time it runs, so it fills only
// while the thread gets no CPU. A follower of the change stream then sees the gap and
// gets the whole board.

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include "board/hub.hpp"

namespace corvelanter {

class EventFollower;

class FanOut : public std::enable_shared_from_this<FanOut> {
 public:
  // 64 changes: at a flood of 50,000 changes a second, a thread may lose the CPU for
  // over a millisecond before its followers miss a step.
  static constexpr std::size_t kThreadQueueCapacity = 64;

  // Subscribes to the hub; the FanOut serves the followers that run on `executor`.
  static std::shared_ptr<FanOut> make(std::shared_ptr<Hub> hub, boost::asio::any_io_executor executor);
  FanOut(std::shared_ptr<Hub> hub, boost::asio::any_io_executor executor);  // use make
  ~FanOut();                                                                // leaves the hub
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;

  // Both on the followers' thread. A follower receives every change the hub makes
  // from the moment it joins; one that has ended is dropped by itself.
  void join(std::shared_ptr<EventFollower> follower);
  void leave(const EventFollower* follower);

 private:
  void listen();
  void arm();
  static void postDelivery(const boost::asio::any_io_executor& executor, std::weak_ptr<FanOut> weak);
  void deliverWaiting();
  void updateCount();

  std::shared_ptr<Hub> hub_;
  boost::asio::any_io_executor executor_;
  SubscriberRef queue_;
  std::vector<std::shared_ptr<EventFollower>> followers_;
  std::vector<ChangeRef> taken_;  // the changes being delivered; kept for its room
};

// The FanOut of each I/O thread, made when the thread's first follower comes and gone
// with its last. Safe to call from any thread.
class FanOuts {
 public:
  explicit FanOuts(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

  // The FanOut for followers running on `executor`'s context (found or made).
  std::shared_ptr<FanOut> forExecutor(const boost::asio::any_io_executor& executor);

 private:
  std::shared_ptr<Hub> hub_;
  std::mutex mu_;
  std::vector<std::pair<const boost::asio::execution_context*, std::weak_ptr<FanOut>>> byContext_;
};

}  // namespace corvelanter
