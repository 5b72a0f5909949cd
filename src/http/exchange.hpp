#pragma once
// One request and its reply, as a handler sees them. The connection loop
// (connection.cpp) owns the socket; an Exchange lends a handler what it needs: the
// request header, the body read incrementally, and ways to send a whole reply or
// to hold the response open as a stream.

#include <array>
#include <chrono>
#include <functional>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include "http/request_memory.hpp"

namespace corvelanter::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Status = beast::http::status;

class Exchange {
 public:
  using Parser = RequestParser;

  // The request is the one memory's parser has read the header of.
  Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestMemory& memory, std::string path,
           std::string rawQuery);

  // ---- the request
  const beast::http::request_header<Fields>& request() const { return parser_.get(); }
  // The method exactly as sent (case counts: "post" is not "POST").
  std::string_view method() const;
  // The target's path, percent-decoded, without the query.
  const std::string& path() const { return path_; }
  // The query as sent, without the "?".
  const std::string& rawQuery() const { return rawQuery_; }
  // Serves the request as if it had been sent for path: a gate in front of the
  // routes that has taken a leading part off the path hands on the rest.
  void setPath(std::string path) { path_ = std::move(path); }

  struct BodyRead {
    std::size_t bytes = 0;
    bool ended = false;   // the body is complete (nothing more will come)
    bool failed = false;  // the connection failed or the framing was bad
  };
  // Reads the next piece of the body into buf.
  asio::awaitable<BodyRead> readBody(std::span<char> buf);
  // Room of `bytes` for reading the body into, the connection's own: valid until the
  // request ends.
  std::span<char> bodyBuffer(std::size_t bytes) { return memory_.bodyChunk(bytes); }

  // ---- the reply
  // Headers a reply will carry; wrappers and handlers add to them before replying.
  Fields& headers() { return headers_; }
  // After the reply the connection is closed (and the reply says so).
  void closeAfterReply() { closeAfter_ = true; }

  // Sends the whole reply with its length; a HEAD request gets the headers only.
  // Returns false when the connection failed.
  asio::awaitable<bool> reply(Status status, std::string_view body = {});
  // The same with the body given as consecutive pieces: header and pieces leave in
  // one gather write, so a large body made of shared texts is never joined first.
  asio::awaitable<bool> reply(Status status, std::span<const asio::const_buffer> body);

  // Starts a reply of unknown length that lasts as long as the handler writes to it,
  // straight to the socket (stream()). The connection's timers are cleared so nothing
  // cuts the stream, and the connection ends with the stream.
  asio::awaitable<bool> startStream(Status status);
  // True when the stream started by startStream is chunked (HTTP/1.1): each write
  // must then be one chunk (chunk_frame.hpp); an HTTP/1.0 stream ends at close.
  bool streamChunked() const { return chunked_; }

  // Watches the connection while a stream is open: `gone` becomes true (and
  // `onGone` runs, on the connection's executor) when the peer closes or fails.
  struct PeerWatch {
    std::array<char, 512> scratch{};
    bool gone = false;
    std::function<void()> onGone;
    // Set by the owner, on the connection's executor, before the connection may
    // close and go: from then on the watch neither calls back nor reads again.
    bool stopped = false;
    // The watcher's owner is leaving: nothing may be called back any more.
    void stop() {
      stopped = true;
      onGone = nullptr;
    }
  };
  std::shared_ptr<PeerWatch> watchPeer(std::function<void()> onGone);

  bool replied() const { return replied_; }
  bool closeAfter() const { return closeAfter_; }
  beast::tcp_stream& stream() { return stream_; }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestMemory& memory_;
  Parser& parser_;
  std::string path_;
  std::string rawQuery_;
  Fields headers_;
  bool closeAfter_ = false;
  bool replied_ = false;
  bool chunked_ = false;

  // The reply's header fields with its status line and connection handling set.
  template <class Body>
  beast::http::response<Body, Fields> makeResponse(Status status);
  // The bytes of a gather reply, header first, in the connection's memory; nothing
  // when the header cannot be serialised.
  std::optional<std::span<const asio::const_buffer>> gatherReply(Status status,
                                                                 std::span<const asio::const_buffer> body);
};

}  // namespace corvelanter::http
