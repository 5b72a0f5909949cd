#include "http/stream_places.hpp"

#include <algorithm>
#include <utility>

#include "http/connection_budget.hpp"

namespace corvelanter::http {

std::string addressKey(const boost::asio::ip::address& from) {
  if (from.is_v4()) return from.to_v4().to_string();
  const auto v6 = from.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);  // the /64 network
  return boost::asio::ip::address_v6(bytes).to_string();
}

StreamPlaces::Limits StreamPlaces::forBudget(std::size_t budget) {
  Limits l;
  l.total = budget > kPlacesBesideStreams ? budget - kPlacesBesideStreams : 0;
  l.network = (budget > kLoopbackReserve ? budget - kLoopbackReserve : 0) / 2;
  l.perNetworkAddress = std::min(kStreamsPerNetworkAddress, l.network);
  return l;
}

StreamPlaces::Place StreamPlaces::take(const std::string& key, bool loopback) {
  std::lock_guard lock(mu_);
  if (total_ >= limits_.total) return {};
  if (!loopback) {
    if (network_ >= limits_.network) return {};
    std::size_t& mine = byAddress_[key];
    if (mine >= limits_.perNetworkAddress) {
      if (mine == 0) byAddress_.erase(key);
      return {};
    }
    ++mine;
    ++network_;
  }
  ++total_;
  return Place(this, loopback ? std::string() : key);
}

void StreamPlaces::giveBack(const std::string& key) {
  std::lock_guard lock(mu_);
  --total_;
  if (key.empty()) return;
  --network_;
  const auto found = byAddress_.find(key);
  if (found != byAddress_.end() && --found->second == 0) byAddress_.erase(found);
}

std::size_t StreamPlaces::open() const {
  std::lock_guard lock(mu_);
  return total_;
}

StreamPlaces::Place::Place(Place&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

StreamPlaces::Place& StreamPlaces::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->giveBack(key_);
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

StreamPlaces::Place::~Place() {
  if (owner_) owner_->giveBack(key_);
}

}  // namespace corvelanter::http
