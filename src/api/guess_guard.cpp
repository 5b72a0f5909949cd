/*
 * Keeps a record per client address, all under one lock, that decides how a refusal is answered.
 * shutOut only reads it; refused counts the refusal and may take a delayed place. Each AfterDelay
 * must be matched by one delayedDone, or the place stays taken.
 */
#include "api/guess_guard.hpp"

#include <algorithm>

#include "http/stream_places.hpp"

namespace corvelanter {

std::string GuessGuard::keyOf(const boost::asio::ip::address& from) { return http::addressKey(from); }

namespace {
// One refusal waiting at a time is what a client that is not guessing makes (a tab
// retrying, a push repeated); more at once is guessing in parallel.
constexpr std::size_t kDelayedOfOneClient = 1;

}  // namespace

bool GuessGuard::shutOut(const boost::asio::ip::address& from, bool loopback, Clock::time_point now) {
  if (loopback) return false;
  std::lock_guard lock(mu_);
  const auto found = byAddress_.find(keyOf(from));
  if (found == byAddress_.end()) return false;
  const Record& r = found->second;
  return r.delayedNow > kDelayedOfOneClient || now < r.quietUntil;
}

GuessGuard::Answer GuessGuard::refused(const boost::asio::ip::address& from, Clock::time_point now,
                                       std::size_t& count) {
  std::lock_guard lock(mu_);
  std::string key = keyOf(from);
  auto found = byAddress_.find(key);
  if (found == byAddress_.end()) {
    makeRoom(now);
    found = byAddress_.emplace(std::move(key), Record{}).first;
  }
  Record& r = found->second;
  if (r.refusals == 0 || now - r.since >= limits_.memory) {
    r.refusals = 0;
    r.since = now;
  }
  r.last = now;
  count = ++r.refusals;
  // With the default of 5, the fifth refusal still returns Now and the sixth goes on to the delay.
  if (count <= limits_.freeRefusals) return Answer::Now;
  // No place is taken on this path, so delayedDone must not follow Never.
  if (delayed_ >= limits_.mostDelayed) {
    r.quietUntil = now + limits_.delay;
    return Answer::Never;
  }
  ++delayed_;
  ++r.delayedNow;
  return Answer::AfterDelay;
}

void GuessGuard::delayedDone(const boost::asio::ip::address& from) {
  std::lock_guard lock(mu_);
  // makeRoom may have dropped the record during the wait, so the shared count falls even when none
  // is found.
  if (delayed_ > 0) --delayed_;
  const auto found = byAddress_.find(keyOf(from));
  if (found != byAddress_.end() && found->second.delayedNow > 0) --found->second.delayedNow;
}

void GuessGuard::makeRoom(Clock::time_point now) {
  if (byAddress_.size() < limits_.mostAddresses) return;
  std::erase_if(byAddress_, [&](const auto& entry) {
    return now - entry.second.last >= limits_.memory && entry.second.delayedNow == 0;
  });
  // Waiting refusals lose their records here too, but delayed_ counts them until delayedDone.
  if (byAddress_.size() >= limits_.mostAddresses) byAddress_.clear();
}

}  // namespace corvelanter
