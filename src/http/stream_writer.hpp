#pragma once
// The bytes of a streamed reply (Exchange::startStream) on their way to the socket.
//
// Each write is one chunk of the chunked body (HTTP/1.1) or the bare bytes (an
// HTTP/1.0 stream, which ends at close). A write first goes to the socket at once,
// without blocking: a small write on a socket with room leaves in one system call,
// with nothing queued, posted or resumed. What the socket cannot take yet is written
// asynchronously, and the owner is told when it is all gone. One write at a time:
// the owner keeps what comes meanwhile and decides what to send next.
//
// Lives on its connection's thread and is touched only there.

#include <chrono>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "http/chunk_frame.hpp"
#include "http/exchange.hpp"

namespace corvelanter::http {

class StreamWriter {
 public:
  enum class Start {
    sent,     // everything left at once; the pieces may go
    pending,  // the rest is being written: the pieces must live until onDone runs
    failed,   // the connection failed; nothing more can be written
  };

  // `ex` must have started its stream and outlive the writer. Puts the socket into
  // non-blocking mode: a write must never block the thread that serves every
  // follower on it.
  explicit StreamWriter(Exchange& ex);
  // The same on a bare socket: `chunked` frames each write as one chunk.
  StreamWriter(boost::asio::ip::tcp::socket& socket, bool chunked);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Sends `pieces` (`bytes` in all, more than 0) as one write of the stream. When the
  // socket cannot take it all at once, returns pending and writes the rest
  // asynchronously; `onDone(error_code)` then runs once, on the connection's
  // executor, when the rest is gone, has failed, or was stopped by abort(). The
  // handler is what keeps the writer's owner alive meanwhile. Only when !busy().
  template <class OnDone>
  Start write(std::span<const boost::asio::const_buffer> pieces, std::size_t bytes, OnDone onDone) {
    frame(pieces, bytes);
    if (!writeWithoutWaiting()) return Start::failed;
    if (unsent_ == out_.size()) return Start::sent;
    busy_ = true;
    aborted_ = false;
    lastProgress_ = std::chrono::steady_clock::now();
    writeRest(std::move(onDone));
    return Start::pending;
  }

  // A write is in flight (write returned pending and onDone has not run yet).
  bool busy() const { return busy_; }
  // When the write in flight last moved bytes: a peer that takes nothing for long is
  // its owner's to judge.
  std::chrono::steady_clock::time_point lastProgress() const { return lastProgress_; }

  // Stops the write in flight: it completes at once with operation_aborted, and no
  // further part of it is started.
  void abort();

 private:
  void frame(std::span<const boost::asio::const_buffer> pieces, std::size_t bytes);
  bool writeWithoutWaiting();
  void markSent(std::size_t sent);
  std::span<const boost::asio::const_buffer> unsent() const {
    return std::span<const boost::asio::const_buffer>(out_).subspan(unsent_);
  }

  // One asynchronous write of what is left, again until all of it is gone.
  template <class OnDone>
  void writeRest(OnDone onDone) {
    socket_.async_write_some(
        unsent(), [this, onDone = std::move(onDone)](const boost::system::error_code& ec, std::size_t sent) mutable {
          if (!ec && !aborted_) {
            if (sent > 0) lastProgress_ = std::chrono::steady_clock::now();
            markSent(sent);
            if (unsent_ < out_.size()) {
              writeRest(std::move(onDone));
              return;
            }
          }
          busy_ = false;
          onDone(aborted_ && !ec ? boost::asio::error::operation_aborted : ec);
        });
  }

  boost::asio::ip::tcp::socket& socket_;
  bool chunked_;
  ChunkHead chunkHead_{0};
  std::vector<boost::asio::const_buffer> out_;  // framing and the owner's pieces
  std::size_t unsent_ = 0;                      // index in out_ of the first piece not wholly sent
  bool busy_ = false;
  bool aborted_ = false;
  std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace corvelanter::http
