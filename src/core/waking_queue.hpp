#pragma once
// A latest-wins queue (latest_wins_queue.hpp) that writers on any thread fill without
// waiting and one reader drains, with a wake-up for that reader: before it sleeps the
// reader asks to be woken, and the next offer calls its waker once. The reader never
// polls and a writer never waits for it; what "waking" means (a task posted to the
// reader's thread, say) is the reader's business.
//
// Thread-safe: one mutex guards the queue and the wake-up flag, and is held only for
// queue operations, never while the waker runs or an entry that gave way is let go.

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "core/latest_wins_queue.hpp"

namespace corvelanter {

template <class T>
class WakingQueue {
 public:
  // `capacity` (at least 1) is chosen by whoever reads the queue, beside its reason.
  explicit WakingQueue(std::size_t capacity) : queue_(capacity) {}

  // Never waits. When the queue is full the newest waiting entry is replaced by this
  // one, so a reader that lags still ends on the latest value.
  void offer(T value) {
    std::function<void()>* wake = nullptr;
    T replaced;  // released after the lock
    {
      std::lock_guard lock(m_);
      replaced = queue_.offer(std::move(value));
      if (waiting_) {
        waiting_ = false;
        wake = &wake_;  // set before the reader first waited and never changed after
      }
    }
    if (wake != nullptr && *wake) (*wake)();
  }

  // The oldest waiting entry, or a default T when none waits.
  T take() {
    std::lock_guard lock(m_);
    return queue_.take();
  }

  // The reader registers how to be woken (once, before it first waits).
  void setWaker(std::function<void()> wake) {
    std::lock_guard lock(m_);
    wake_ = std::move(wake);
  }

  // Called by the reader before it sleeps: false when an entry already waits. When it
  // returns true, the next offer calls the waker once.
  bool prepareToWait() {
    std::lock_guard lock(m_);
    waiting_ = queue_.empty();
    return waiting_;
  }

  std::size_t queued() const {
    std::lock_guard lock(m_);
    return queue_.size();
  }

 private:
  mutable std::mutex m_;
  LatestWinsQueue<T> queue_;
  bool waiting_ = false;
  std::function<void()> wake_;
};

}  // namespace corvelanter
