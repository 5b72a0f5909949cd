#include "api/guess_guard.hpp"

#include <algorithm>

namespace corvelanter {

std::string GuessGuard::keyOf(const boost::asio::ip::address& from) {
  if (from.is_v4()) return from.to_v4().to_string();
  const auto v6 = from.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);  // the /64 network
  return boost::asio::ip::address_v6(bytes).to_string();
}

bool GuessGuard::shutOut(const boost::asio::ip::address& from, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (delayed_ < limits_.mostDelayed) return false;
  const auto found = byAddress_.find(keyOf(from));
  if (found == byAddress_.end()) return false;
  const Record& r = found->second;
  return now - r.last < limits_.memory && r.refusals >= limits_.freeRefusals;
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
  if (now - r.last >= limits_.memory) r.refusals = 0;
  r.last = now;
  count = ++r.refusals;
  if (count <= limits_.freeRefusals) return Answer::Now;
  if (delayed_ >= limits_.mostDelayed) return Answer::Never;
  ++delayed_;
  return Answer::AfterDelay;
}

void GuessGuard::delayedDone() {
  std::lock_guard lock(mu_);
  if (delayed_ > 0) --delayed_;
}

void GuessGuard::makeRoom(Clock::time_point now) {
  if (byAddress_.size() < limits_.mostAddresses) return;
  std::erase_if(byAddress_, [&](const auto& entry) { return now - entry.second.last >= limits_.memory; });
  if (byAddress_.size() >= limits_.mostAddresses) byAddress_.clear();
}

}  // namespace corvelanter
