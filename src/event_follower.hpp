#pragma once
// One follower of the event stream: its socket, the form of its events, and the
// changes it still has to send.
//
// A follower lives on its connection's thread and is touched only there. Changes
// reach it from its thread's FanOut (fanout.hpp). When nothing is being written the
// event goes to the socket at once, without blocking: a small event on a socket with
// room leaves in one system call, with nothing queued, posted or resumed. What the
// socket cannot take yet is written asynchronously; while that write is in flight new
// changes wait in the follower's queue, which holds `subscriber::kQueueCapacity`
// changes and, when full, replaces the newest waiting one (latest wins), so a follower
// that never reads holds up nobody and still ends on the board as it stands. When the
// write completes, everything waiting leaves in one gather write.
//
// The stream ends when the peer goes away, a write fails, or the socket takes nothing
// for kStallHeartbeats heartbeat periods. `finished` resumes its
// awaiter once the stream has ended and no write is in flight any more, so the
// connection may then close the socket.

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "event_batch.hpp"
#include "http/chunk_frame.hpp"
#include "http/exchange.hpp"
#include "hub.hpp"

namespace corvelanter {

class EventFollower : public std::enable_shared_from_this<EventFollower> {
 public:
  // A follower whose socket has taken no byte for this many heartbeat periods (a
  // minute at the usual 15 s) is closed: a reader that stopped would otherwise hold
  // the boards of its queue and its unfinished write, which nobody else may still
  // need, for as long as its connection stays open. A page that comes back reconnects
  // and gets the board as it stands.
  static constexpr int kStallHeartbeats = 4;

  // `ex` must have started its stream; it and its socket outlive `finished`.
  EventFollower(http::Exchange& ex, EventForm form);
  ~EventFollower();
  EventFollower(const EventFollower&) = delete;
  EventFollower& operator=(const EventFollower&) = delete;

  // Sends the first board and starts the heartbeat (one every period) and the watch
  // for the peer leaving. Called right after the follower joined its thread's
  // fan-out, before that thread can deliver anything; changes delivered later that
  // are already inside `board` are skipped.
  void start(SnapshotRef board, std::chrono::nanoseconds heartbeat);

  // Changes in the order they were made.
  void deliver(std::span<const ChangeRef> changes);

  bool ended() const { return ended_; }

  // Resumes once the stream has ended and no write is in flight.
  boost::asio::awaitable<void> finished();

 private:
  void addWaiting();
  void flush();
  bool writeWithoutWaiting();
  void markSent(std::size_t sent);
  void writeSome();
  void onWroteSome(const boost::system::error_code& ec, std::size_t sent);
  void onWritten(const boost::system::error_code& ec);
  void onHeartbeat();
  void scheduleHeartbeat();
  void end();

  boost::asio::ip::tcp::socket& socket_;
  bool chunked_;
  EventForm form_;
  std::vector<ChangeRef> waiting_;  // changes that came while a write was in flight
  EventBatch batch_;                // the bytes of the write being made
  http::ChunkHead chunkHead_{0};
  std::vector<boost::asio::const_buffer> out_;  // framing and the batch's pieces
  std::size_t unsent_ = 0;                      // index in out_ of the first piece not wholly sent
  bool writing_ = false;
  std::chrono::steady_clock::time_point lastProgress_;  // when the write in flight last moved bytes
  bool pingDue_ = false;
  bool ended_ = false;
  boost::asio::steady_timer heartbeat_;
  std::chrono::nanoseconds period_{};
  std::chrono::steady_clock::time_point nextPing_;
  boost::asio::steady_timer done_;  // `finished` sleeps on it; cancelled at the end
  std::shared_ptr<http::Exchange::PeerWatch> watch_;
  http::Exchange& exchange_;
};

}  // namespace corvelanter
