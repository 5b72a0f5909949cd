#pragma once
// Places for event streams: how many may be open at once, from one address and in
// all. A stream holds its connection for as long as its follower stays, and a
// connection being served is never closed to make room (connection_budget.hpp), so
// without a cap one client on the network could take every place the network has
// and leave none for the assistant's pushes.
//
// The caps, for a connection budget B (kLoopbackReserve places of which only this
// computer may use):
//   - streams from the network: at most half of the network's B - kLoopbackReserve
//     places, and at most kStreamsPerNetworkAddress from one address (an IPv6 /64
//     counts as one address, as one host can fill it);
//   - streams in all, this computer's included: at most B - kPlacesBesideStreams,
//     so a push from this computer always finds a place.
// This computer's own streams have no cap of their own: every page in its browser is
// held to six connections per host by the browser itself, and whoever is on this
// computer can stop the program anyway.
//
// Safe to use from any thread.

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace corvelanter::http {

// A browser keeps at most six connections per host; a few browsers on one machine
// watching the board stay well below this.
inline constexpr std::size_t kStreamsPerNetworkAddress = 8;
// Places that streams never take: a push, a page load and a control request from
// this computer, with room to spare.
inline constexpr std::size_t kPlacesBesideStreams = 8;

// How an address is counted: IPv4 (also mapped into IPv6) as itself, IPv6 by its
// /64 network.
std::string addressKey(const boost::asio::ip::address& address);

class StreamPlaces {
 public:
  struct Limits {
    std::size_t total = std::numeric_limits<std::size_t>::max();
    std::size_t network = std::numeric_limits<std::size_t>::max();
    std::size_t perNetworkAddress = std::numeric_limits<std::size_t>::max();
  };
  // The caps above for a connection budget.
  static Limits forBudget(std::size_t budget);

  // One stream's place; given back when it is destroyed.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class StreamPlaces;
    Place(StreamPlaces* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    StreamPlaces* owner_ = nullptr;
    std::string key_;  // empty for this computer's streams
  };

  // Set before serving.
  void setLimits(Limits limits) { limits_ = limits; }
  // A place for a stream from `key` (addressKey) or from this computer; an empty
  // Place when a cap is reached.
  Place take(const std::string& key, bool loopback);

  std::size_t open() const;

 private:
  void giveBack(const std::string& key);

  Limits limits_;
  mutable std::mutex mu_;
  std::size_t total_ = 0;
  std::size_t network_ = 0;
  std::unordered_map<std::string, std::size_t> byAddress_;
};

}  // namespace corvelanter::http
