#pragma once
// Gives a clear's memory back when its undo window ends.
//
// The hub keeps a clear's items for its undo (Hub::kUndoWindow); nobody undoes most
// clears, and 200 answers of up to 1 MiB each must not stay with the process. One
// wait at a time runs on the I/O thread of the clear that started it: at the end of
// the window of the clear held then, it lets the items go and hands the freed
// memory to the system, as after a burst of dropped bodies; a clear made meanwhile
// moves the end later. Clears in a flood start no more waits than one.
//
// Safe to use from any thread.

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "board/hub.hpp"

namespace corvelanter {

class ClearExpiry : public std::enable_shared_from_this<ClearExpiry> {
 public:
  explicit ClearExpiry(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  // A clear was made: wait for its window to end, on `executor`, unless a wait runs.
  void cleared(const boost::asio::any_io_executor& executor);

 private:
  void waitOn(const boost::asio::any_io_executor& executor);
  static boost::asio::awaitable<void> waitForWindows(std::shared_ptr<ClearExpiry> self);

  std::shared_ptr<Hub> hub_;
  std::mutex mu_;
  bool waiting_ = false;  // guarded by mu_
};

}  // namespace corvelanter
