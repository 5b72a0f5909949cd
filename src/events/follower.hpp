#pragma once
// One follower of the event stream: the form of its events, the changes it still has
// to send, and when: the bytes go out through its stream writer.
//
// A follower lives on its connection's thread and is touched only there. Changes
// reach it from its thread's FanOut (fanout.hpp). When nothing is being written the
// events go to its stream writer (http/stream_writer.hpp) at once. While a write is
// in flight new changes wait in the follower's queue, which holds kWaitingChanges and,
// when full, replaces the newest waiting one (latest wins), so a follower that never
// reads holds up nobody and still ends on the board as it stands. When the write
// completes, everything waiting leaves in one write.
//
// The stream ends when the peer goes away, a write fails, the socket takes nothing
// for kStallHeartbeats heartbeat periods, or the follower lags with more than
// kHeldBeyondBoardBytes that the board as it stands no longer has. `finished` resumes its
// awaiter once the stream has ended and no write is in flight any more, so the
// connection may then close the socket.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "board/hub.hpp"
#include "core/latest_wins_queue.hpp"
#include "events/batch.hpp"
#include "http/exchange.hpp"
#include "http/stream_writer.hpp"

namespace corvelanter {

class EventFollower : public std::enable_shared_from_this<EventFollower> {
 public:
  // A follower whose socket has taken no byte for this many heartbeat periods (a
  // minute at the usual 15 s) is closed: a reader that stopped would otherwise hold
  // the boards of its queue and its unfinished write, which nobody else may still
  // need, for as long as its connection stays open. A page that comes back reconnects
  // and gets the board as it stands.
  static constexpr int kStallHeartbeats = 4;

  // A follower whose write has been in flight for a heartbeat period or more, and
  // which holds more than this many bytes of items that the board as it stands no
  // longer has (held_items.hpp), is closed: a slow reader would otherwise keep old
  // answers alive that only it still needs. A reader that keeps up finishes each
  // write well within a period, whatever happens to the board meanwhile. 64 MiB is
  // far above what the display's page can come to hold while it keeps reading, busy
  // or in a throttled background tab: a page fed boards of 40 large answers that
  // escape (about 15 MiB each) and cleared again and again was seen holding close
  // to 16 MiB, so a smaller budget would cut it. One that is cut reconnects and
  // gets the board as it stands.
  static constexpr std::size_t kHeldBeyondBoardBytes = 64 * 1024 * 1024;

  // Changes that wait while a write is in flight: enough to ride out a burst while
  // the socket drains; beyond that the follower needs only the newest board, not
  // every step.
  static constexpr std::size_t kWaitingChanges = 8;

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

  // The server is stopping: the stream ends as soon as no write is in flight, so the
  // reader gets whole events and then the stream's end. A write in flight that is
  // not done within `grace` is cut: its reader has stopped, and the stop waits for
  // no one.
  void finish(std::chrono::nanoseconds grace);
  // The stream ended by finish() with its last write complete: its end may be sent.
  bool endedWhole() const { return endedWhole_; }

  // Resumes once the stream has ended and no write is in flight.
  boost::asio::awaitable<void> finished();

 private:
  void addWaiting();
  void flush();
  void onWritten(const boost::system::error_code& ec);
  void onHeartbeat();
  bool lagsBeyondBudget(const Snapshot& current) const;
  void scheduleHeartbeat();
  void end();

  http::StreamWriter writer_;
  EventForm form_;
  LatestWinsQueue<ChangeRef> waiting_{kWaitingChanges};  // changes that came while a write was in flight
  EventBatch batch_;                                     // the bytes of the write being made
  bool pingDue_ = false;
  bool ended_ = false;
  bool finishing_ = false;                              // finish() was called; the write in flight is the last
  bool endedWhole_ = false;                             // ended by finish(), nothing cut
  std::chrono::steady_clock::time_point writeStarted_;  // of the write in flight
  SnapshotRef newest_;                                  // the newest board delivered: what the board stands as
  boost::asio::steady_timer heartbeat_;
  std::chrono::nanoseconds period_{};
  std::chrono::steady_clock::time_point nextPing_;
  boost::asio::steady_timer done_;  // `finished` sleeps on it; cancelled at the end
  std::shared_ptr<http::Exchange::PeerWatch> watch_;
  http::Exchange& exchange_;
};

}  // namespace corvelanter
