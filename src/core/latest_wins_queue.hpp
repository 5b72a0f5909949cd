#pragma once
// A bounded queue that never refuses and never waits: when it is full, the newest
// waiting entry gives way to the one that comes. The oldest entries keep their order
// and the last one is always the newest offered, so a reader that falls behind skips
// steps in the middle but still ends on the latest value.
//
// The room for every entry is taken when the queue is made and reused from then on,
// so offering and taking never allocate. Not thread-safe: an owner that shares one
// guards it with a lock of its own.

#include <cstddef>
#include <utility>
#include <vector>

namespace corvelanter {

template <class T>
class LatestWinsQueue {
 public:
  // `capacity` must be at least 1: the chooser of the bound says why it is what it is.
  explicit LatestWinsQueue(std::size_t capacity) : slots_(capacity) {}

  // Adds `value` at the back; when the queue is full it replaces the newest waiting
  // entry instead. Returns the entry that gave way (a default T when none did), so an
  // owner holding a lock can let it go after the lock.
  T offer(T value) {
    if (count_ < slots_.size()) {
      slots_[(first_ + count_++) % slots_.size()] = std::move(value);
      return T{};
    }
    return std::exchange(slots_[(first_ + count_ - 1) % slots_.size()], std::move(value));
  }

  // The oldest waiting entry, or a default T when none waits.
  T take() {
    if (count_ == 0) return T{};
    T out = std::exchange(slots_[first_], T{});
    first_ = (first_ + 1) % slots_.size();
    --count_;
    return out;
  }

  // Hands every waiting entry to `use`, oldest first, and leaves the queue empty.
  template <class Use>
  void drain(Use&& use) {
    while (count_ > 0) use(take());
  }

  // Drops every waiting entry.
  void clear() {
    while (count_ > 0) take();
  }

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == slots_.size(); }
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return slots_.size(); }

 private:
  std::vector<T> slots_;
  std::size_t first_ = 0;  // slot of the oldest entry
  std::size_t count_ = 0;
};

}  // namespace corvelanter
