#pragma once
// Memory a connection keeps from one request to the next, so that a request on a
// kept-alive connection does not go to the heap for its parser, its header fields
// (the request's and the reply's), the bytes of its reply header or the room its
// body is read into.
//
// Header fields come from a small arena that is emptied when the next request
// starts: by then the last request's parser and reply are gone. A request whose
// fields outgrow the arena takes the rest from the heap, for that request only.

#include <array>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/fields.hpp"

namespace corvelanter::http {

using RequestParser =
    boost::beast::http::request_parser<boost::beast::http::buffer_body, std::pmr::polymorphic_allocator<char>>;

class RequestMemory {
 public:
  RequestMemory() = default;
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;

  // Starts a request: forgets everything the last one held and gives a new parser.
  RequestParser& startRequest() {
    parser_.reset();
    arena_.release();
    replyHeader.clear();
    replyPieces.clear();
    return parser_.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(fieldsAllocator()));
  }

  // The parser of the request startRequest began.
  RequestParser& parser() { return *parser_; }
  // Fields in this request's arena.
  Fields newFields() { return Fields(fieldsAllocator()); }

  // Room of `bytes` to read a body into, made on first use and kept for the
  // connection's later requests (a pushing client's connection makes it once).
  std::span<char> bodyChunk(std::size_t bytes) {
    if (bodyChunk_.size() < bytes) bodyChunk_.resize(bytes);
    return {bodyChunk_.data(), bytes};
  }

  // Scratch for a gather reply: its serialised header, and the list of buffers that
  // goes to the socket. Cleared per request; their capacity stays.
  std::string replyHeader;
  std::vector<boost::asio::const_buffer> replyPieces;

 private:
  std::pmr::polymorphic_allocator<char> fieldsAllocator() { return &arena_; }

  // Holds a script's request fields and a JSON reply's (about 1 KiB for a push);
  // a browser's longer header may spill over to the heap, for that request only.
  // Every connection carries it, an event stream's too, so it stays small.
  static constexpr std::size_t kArenaBytes = 2048;
  alignas(std::max_align_t) std::array<std::byte, kArenaBytes> initial_;
  std::pmr::monotonic_buffer_resource arena_{initial_.data(), initial_.size(), std::pmr::new_delete_resource()};
  std::optional<RequestParser> parser_;
  std::vector<char> bodyChunk_;
};

}  // namespace corvelanter::http
