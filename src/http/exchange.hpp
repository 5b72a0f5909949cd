#pragma once
// One request and its reply, as a handler sees them. The connection loop
// (http_server.cpp) owns the socket; an Exchange lends a handler what it needs: the
// request header, the body read incrementally, and ways to send a whole reply or
// to hold the response open as a stream.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include "http/body_deadline.hpp"
#include "http/connection_phase.hpp"
#include "http/request_memory.hpp"
#include "http/stream_places.hpp"

namespace corvelanter::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Status = beast::http::status;

// How this layer awaits an operation: the error comes back as a value beside the
// result, never as an exception.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

class Exchange {
 public:
  using Parser = RequestParser;

  // The request is the one memory's parser has read the header of; its body's clock
  // starts now.
  Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestMemory& memory, BodyDeadline& bodyDeadline,
           std::string path, std::string rawQuery);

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
  // Reads the next piece of the body into buf. A client that sent "Expect:
  // 100-continue" is told to go on first, at the first read: a request answered
  // without reading its body (refused, say) is answered at once, and its body is
  // never asked for. A body that does not keep pace with its deadline
  // (body_deadline.hpp) fails: the connection has then answered 408 itself, unless
  // a reply went out already, and closes after it.
  asio::awaitable<BodyRead> readBody(std::span<char> buf);
  // True while a client that asked before sending its body still waits for
  // "100 Continue": nothing of the body has been asked for yet.
  bool awaitsContinue() const { return continuePending_; }
  // The body length the request header declares; nullopt for a chunked body.
  std::optional<std::uint64_t> declaredBodyLength() const;
  // Room of `bytes` for reading the body into, the connection's own: valid until the
  // request ends.
  std::span<char> bodyBuffer(std::size_t bytes) { return memory_.bodyChunk(bytes); }

  // ---- the reply
  // Headers a reply will carry; wrappers and handlers add to them before replying.
  Fields& headers() { return headers_; }
  // After the reply the connection is closed (and the reply says so).
  void closeAfterReply() { closeAfter_ = true; }
  // How a reply ends, given by the connection loop (http_server.hpp has the reasons
  // for the figures). Without them (an Exchange made by a test) the defaults below.
  struct ReplyLimits {
    // Body bytes a handler left unread that are dropped so the connection can go on;
    // more and it closes.
    std::size_t drainLimit = 16 * 1024;
    // A reply whose bytes do not move for this long is given up and its connection
    // closed.
    std::chrono::nanoseconds sendTimeout = std::chrono::seconds(60);
    // The same once the server is stopping.
    std::chrono::nanoseconds stopSendTimeout = std::chrono::milliseconds(300);
    // Set when the server is stopping: every reply then closes its connection.
    const std::atomic<bool>* stopping = nullptr;
  };
  void setReplyLimits(ReplyLimits limits) { limits_ = limits; }
  bool stopping() const { return limits_.stopping != nullptr && limits_.stopping->load(); }
  const ReplyLimits& replyLimits() const { return limits_; }

  // Sends the whole reply with its length; a HEAD request gets the headers only.
  // Returns false when the connection failed.
  asio::awaitable<bool> reply(Status status, std::string_view body = {});
  // The same with the body given as consecutive pieces: header and pieces leave in
  // one gather write, so a large body made of shared texts is never joined first.
  asio::awaitable<bool> reply(Status status, std::span<const asio::const_buffer> body);

  // A place for the stream this request asks for (stream_places.hpp), held until
  // the request ends; false when the caps are reached and the request must be
  // refused. Without places given (an Exchange made by a test) always true.
  bool takeStreamPlace();
  // Given by the connection loop: where stream places come from, whose they are,
  // and whether the peer is this computer (a loopback address).
  void setPeer(StreamPlaces& places, const std::string& addressKey, bool loopback) {
    places_ = &places;
    addressKey_ = &addressKey;
    loopback_ = loopback;
  }
  // The peer is this computer, as the connection budget counts it (which a test may
  // tell to count loopback as the network: Settings::loopbackIsRemote).
  bool fromLoopback() const { return loopback_; }

  // Starts a reply of unknown length that lasts as long as the handler writes to it,
  // straight to the socket (stream()). The connection's timers are cleared so nothing
  // cuts the stream, and the connection ends with the stream.
  asio::awaitable<bool> startStream(Status status);
  // True when the stream started by startStream is chunked (HTTP/1.1): each write
  // must then be one chunk (chunk_frame.hpp); an HTTP/1.0 stream ends at close.
  bool streamChunked() const { return chunked_; }
  // Ends a stream whose last write is complete: a chunked one gets its last chunk,
  // so the reader sees a finished reply, not a cut one. False when it could not go.
  asio::awaitable<bool> endStream();

  // Runs `onStop`, on the connection's executor, when the server begins to stop (at
  // once if it has begun): a handler that would otherwise last (a stream) ends.
  // Given by the connection loop: where the hook is kept. Without it (an Exchange
  // made by a test) nothing is run.
  void setStopHook(std::function<void()>& slot) { stopHook_ = &slot; }
  void whenServerStops(std::function<void()> onStop);

  // Watches the connection while a stream is open: `onGone` runs, on the
  // connection's executor, when the peer closes or fails.
  struct PeerWatch {
    std::array<char, 512> scratch{};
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

  // The connection's phase, which the server reads when it must make room: body
  // reads mark the connection as one that may be closed for a newcomer while they
  // wait. Without it (an Exchange made by a test) nothing is marked.
  void watchPhase(ConnectionPhase& phase) { phase_ = &phase; }
  // While one of these lives, the handler waits on something of its own (a refusal
  // sleeping out its delay) and the connection may be closed to make room.
  class Reclaimable {
   public:
    explicit Reclaimable(Exchange& ex) : phase_(ex.phase_) {
      if (phase_) phase_->set(ConnectionPhase::Phase::Held);
    }
    ~Reclaimable() {
      if (phase_) phase_->set(ConnectionPhase::Phase::Served);
    }
    Reclaimable(const Reclaimable&) = delete;
    Reclaimable& operator=(const Reclaimable&) = delete;

   private:
    ConnectionPhase* phase_;
  };
  // The connection was closed to make room: a reply has nowhere to go.
  bool reclaimed() const { return phase_ != nullptr && phase_->reclaimed(); }
  // The request header declares a body (a length above zero, or chunks).
  bool declaresBody() const;

  bool replied() const { return replied_; }
  // The status of the reply sent; meaningful once replied() is true.
  Status replyStatus() const { return status_; }
  bool closeAfter() const { return closeAfter_; }
  // The body fell behind its deadline and the connection answered for the handler:
  // a reply the handler makes afterwards is not sent.
  bool bodyTimedOut() const { return bodyTimedOut_; }
  // A reply took nothing for its send deadline and was given up: its reader has
  // stopped (or the server is stopping), which is no fault of ours.
  bool sendTimedOut() const { return sendTimedOut_; }
  beast::tcp_stream& stream() { return stream_; }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestMemory& memory_;
  BodyDeadline& bodyDeadline_;
  Parser& parser_;
  std::string path_;
  std::string rawQuery_;
  Fields headers_;
  bool closeAfter_ = false;
  bool replied_ = false;
  bool chunked_ = false;
  bool bodyTimedOut_ = false;
  bool sendTimedOut_ = false;
  std::size_t bodyReceived_ = 0;  // body bytes read so far
  bool continuePending_ = false;
  Status status_ = Status::ok;
  ConnectionPhase* phase_ = nullptr;
  StreamPlaces* places_ = nullptr;
  const std::string* addressKey_ = nullptr;
  bool loopback_ = false;
  StreamPlaces::Place place_;
  ReplyLimits limits_;

  std::function<void()>* stopHook_ = nullptr;

  asio::awaitable<void> answerLateBody();
  // Writes all of `pieces`, the send deadline counted afresh from each write that
  // moved bytes. False when the connection failed or the deadline passed.
  asio::awaitable<bool> sendAll(std::span<const asio::const_buffer> pieces);
  // Decides, before a reply's header is written, whether the connection goes on
  // after it, so the reply can say so: a body left unread is dropped here, up to the
  // drain limit; a longer one, one that fails or one whose client still waits to send
  // it closes the connection, and the reply carries "Connection: close".
  asio::awaitable<void> settleUnreadBody();

  // A reply goes out while the client still waits to send its body: it may send
  // it anyway, and nothing tells where the next request would start, so the
  // connection ends with this reply.
  void settleUnaskedBody();
  // The reply's header fields with its status line and connection handling set.
  template <class Body>
  beast::http::response<Body, Fields> makeResponse(Status status);
  // The bytes of a gather reply, header first, in the connection's memory; nothing
  // when the header cannot be serialised.
  std::optional<std::span<const asio::const_buffer>> gatherReply(Status status,
                                                                 std::span<const asio::const_buffer> body);
  // The header of a stream's reply, in the connection's memory.
  std::optional<std::span<const asio::const_buffer>> streamHeader(Status status);
};

}  // namespace corvelanter::http
