#pragma once
// Slows down guessing of the access token, and keeps it bounded.
//
// Each address has a few refusals answered at once (a user who mistyped the address).
// After those, every further refusal to it is answered only after a delay, on a
// connection that closes after the reply; the delayed refusals waiting at any moment
// are bounded in number, so guessing cannot make the server hold many sleeping
// connections. While the bound is reached, an address past its free refusals is not
// heard at all: its requests are closed unanswered before the token is looked at, so a
// quick answer never tells a right guess from a wrong one.
//
// An address's refusals are forgotten some time after its last one. IPv6 addresses
// count by their /64 network, which one host can fill with addresses of its own.
//
// Safe to use from any thread.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace corvelanter {

class GuessGuard {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Refusals per address answered without delay: room for typing mistakes.
    std::size_t freeRefusals = 5;
    // The wait before each further refusal: a guesser on one connection gets one
    // answer a second.
    Clock::duration delay = std::chrono::seconds(1);
    // Refusals waiting out their delay, over all addresses: at most this many
    // connections sleep, so guessing in parallel gets 16 answers a second in all.
    std::size_t mostDelayed = 16;
    // An address's refusals are forgotten this long after its last one.
    Clock::duration memory = std::chrono::minutes(10);
    // Addresses remembered; when full, those whose memory ran out are dropped, and
    // if that frees nothing, all of them (a flood of addresses is no guess of ours).
    std::size_t mostAddresses = 4096;
  };

  enum class Answer {
    Now,         // refuse at once
    AfterDelay,  // refuse after `delay`; call delayedDone() afterwards
    Never,       // close unanswered
  };

  GuessGuard() = default;
  explicit GuessGuard(Limits limits) : limits_(limits) {}

  // Before the token is checked: true when the address must not be heard now.
  bool shutOut(const boost::asio::ip::address& from, Clock::time_point now);
  // One refusal to `from`; `count` becomes its refusals so far.
  Answer refused(const boost::asio::ip::address& from, Clock::time_point now, std::size_t& count);
  // A delayed refusal has been answered (or its connection went).
  void delayedDone();

  const Limits& limits() const { return limits_; }

 private:
  struct Record {
    std::size_t refusals = 0;
    Clock::time_point last;
  };
  static std::string keyOf(const boost::asio::ip::address& from);
  void makeRoom(Clock::time_point now);

  const Limits limits_{};
  std::mutex mu_;
  std::unordered_map<std::string, Record> byAddress_;
  std::size_t delayed_ = 0;
};

}  // namespace corvelanter
