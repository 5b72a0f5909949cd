#pragma once
// What a connection is doing, as the accept loop sees it when the connection budget
// is reached and it looks for a connection to close to make room
// (connection_budget.hpp gives the order). Written on the connection's thread,
// read by the accept loop.

#include <atomic>
#include <chrono>

namespace corvelanter::http {

class ConnectionPhase {
 public:
  enum class Phase {
    New,            // accepted, nothing read yet
    Idle,           // between two requests of a kept-alive connection
    ReadingHeader,  // a request's header is coming
    ReadingBody,    // a handler (or the drain after it) waits for body bytes
    Held,           // a handler waits on something of its own and may be cut (a delayed refusal)
    Writing,        // a reply is on its way out; since() is when its bytes last moved
    Served,         // a handler is at work, or a stream is open: never closed to make room
  };
  using Clock = std::chrono::steady_clock;

  // A connection in this phase may be closed to make room.
  static bool reclaimable(Phase p) { return p != Phase::Served; }
  // Reclaimable and not merely waiting for its client's next request: a request
  // that has begun and not finished coming, a connection that has sent nothing
  // yet, or a refusal being held. These go before idle ones.
  static bool unfinished(Phase p) { return p != Phase::Served && p != Phase::Idle; }
  // A reply whose reader may have stopped: these go first of all, the one whose
  // bytes last moved longest ago first.
  static bool writing(Phase p) { return p == Phase::Writing; }

  // A new phase from now: waiting for a connection's first bytes, idle, or a
  // request's header begun.
  void enter(Phase next) {
    since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    phase_.store(next, std::memory_order_release);
  }
  // Another phase of the same request: its age still counts from the header's start,
  // so a body that trickles does not look young with every read.
  void set(Phase next) { phase_.store(next, std::memory_order_release); }
  Phase phase() const { return phase_.load(std::memory_order_acquire); }
  // A reply's bytes moved (or began to): a writer's age counts from its last progress.
  void progressed() { since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::rep since() const { return since_.load(std::memory_order_relaxed); }

  // Set, on the connection's thread, when it was closed to make room: a handler
  // that held it learns that its reply has nowhere to go.
  void markReclaimed() { reclaimed_.store(true, std::memory_order_relaxed); }
  bool reclaimed() const { return reclaimed_.load(std::memory_order_relaxed); }

 private:
  std::atomic<Phase> phase_{Phase::New};
  std::atomic<Clock::rep> since_{Clock::now().time_since_epoch().count()};
  std::atomic<bool> reclaimed_{false};
};

}  // namespace corvelanter::http
