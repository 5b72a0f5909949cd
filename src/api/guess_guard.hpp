#pragma once
// Slows down guessing of the access token, and keeps it bounded.
//
// The guard is asked only about requests that did not show the right token: the
// token is compared first, so the right one is always served, whatever its
// address did before (access.cpp).
//
// Each address has a few refusals answered at once (a user who mistyped the address).
// After those, every further refusal to it is answered only after a delay, on a
// connection that closes after the reply; the delayed refusals waiting at any moment
// are bounded in number, so guessing cannot make the server hold many sleeping
// connections (and those that sleep may be closed to make room, http_server.hpp).
// Past the bound a refusal is answered 429 at once.
//
// An address that is guessing right now (it has more than one refusal waiting out
// its delay, or was answered 429 within the last delay) is not heard at all: its
// requests without the token get 429 at once and take none of the delayed places,
// which stay for others. Its requests with the token are served like any. What
// keeps guessing hopeless is the token's strength (at least 16 characters, 24
// random ones with -token=auto); the delay only makes each wrong guess cost time. An address that only ever had a
// refusal or two at a time (an old tab retrying, an assistant still set to a previous token) is never shut out, and
// neither are this computer's loopback addresses: every page open in the display's
// browser shares them, and whoever is on this computer can read the token from the
// console anyway.
//
// An address's refusals are counted in windows: `memory` after the first refusal of
// a window they are forgotten, so a client refused now and then (an old tab every
// 30 s) does not keep its count growing for ever. IPv6 addresses count by their /64
// network, which one host can fill with addresses of its own.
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
    // An address's refusals are forgotten this long after the first one counted.
    Clock::duration memory = std::chrono::minutes(10);
    // Addresses remembered; when full, those whose memory ran out are dropped, and
    // if that frees nothing, all of them (a flood of addresses is no guess of ours).
    std::size_t mostAddresses = 4096;
  };

  enum class Answer {
    Now,         // refuse at once
    AfterDelay,  // refuse after `delay`; call delayedDone(from) afterwards
    Never,       // refuse with 429 at once: too many are waiting
  };

  GuessGuard() = default;
  explicit GuessGuard(Limits limits) : limits_(limits) {}

  // For a request without the right token, before the token it shows is compared:
  // true when the address is guessing right now and must not be heard (above).
  // `loopback`: the request comes from this computer (never shut out).
  bool shutOut(const boost::asio::ip::address& from, bool loopback, Clock::time_point now);
  // One refusal to `from`; `count` becomes its refusals so far.
  Answer refused(const boost::asio::ip::address& from, Clock::time_point now, std::size_t& count);
  // A delayed refusal to `from` has been answered (or its connection went).
  void delayedDone(const boost::asio::ip::address& from);

  const Limits& limits() const { return limits_; }

 private:
  struct Record {
    std::size_t refusals = 0;      // in the window that began at `since`
    Clock::time_point since;       // the first refusal counted
    Clock::time_point last;        // the latest refusal
    std::size_t delayedNow = 0;    // its refusals waiting out their delay
    Clock::time_point quietUntil;  // answered 429: not heard until then
  };
  static std::string keyOf(const boost::asio::ip::address& from);
  void makeRoom(Clock::time_point now);

  const Limits limits_{};
  std::mutex mu_;
  std::unordered_map<std::string, Record> byAddress_;
  std::size_t delayed_ = 0;
};

}  // namespace corvelanter
