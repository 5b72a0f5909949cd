// The stream writer on a real loopback connection: what reaches the peer, byte for
// byte, when the socket takes a write at once, when it cannot, when the write is
// stopped and when the peer has gone.

#include "http/stream_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

#include "support/socket_read.hpp"

namespace corvelanter {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using http::StreamWriter;
using namespace std::chrono_literals;

// Two ends of one loopback connection: the writer's and the peer's.
struct Pair {
  asio::io_context io;
  tcp::socket writer{io};
  tcp::socket peer{io};

  Pair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(writer);
  }

  // Exactly `size` bytes from the peer's end, or fewer when none come for 10 s.
  std::string read(std::size_t size) {
    std::string got(size, '\0');
    std::size_t at = 0;
    bool closed = false;
    while (at < size && !closed) {
      const std::size_t n = test_support::readSomeWithin(peer, got.data() + at, size - at, 10000, closed);
      if (n == 0) break;
      at += n;
    }
    got.resize(at);
    return got;
  }
};

std::vector<asio::const_buffer> buffers(const std::vector<std::string>& pieces) {
  std::vector<asio::const_buffer> out;
  for (const auto& p : pieces) out.push_back(asio::buffer(p));
  return out;
}

std::size_t bytesIn(const std::vector<std::string>& pieces) {
  std::size_t n = 0;
  for (const auto& p : pieces) n += p.size();
  return n;
}

// A write of a few pieces leaves at once, as one chunk of their joint size (in
// lower-case hex) or, on a stream that is not chunked, as the bare bytes.
TEST(StreamWriter, SmallWriteLeavesAtOnceInItsFrame) {
  struct Case {
    const char* name;
    bool chunked;
    std::vector<std::string> pieces;
    std::string wire;
  };
  const Case cases[] = {
      {"one piece, chunked", true, {"hello"}, "5\r\nhello\r\n"},
      {"pieces joined in one chunk",
       true,
       {"event: state\n", "data: {}", "\n\n"},
       "17\r\nevent: state\ndata: {}\n\n\r\n"},
      {"a size with hex letters", true, {std::string(26, 'x')}, "1a\r\n" + std::string(26, 'x') + "\r\n"},
      {"not chunked: the bare bytes", false, {": ping", "\n\n"}, ": ping\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    StreamWriter writer(pair.writer, c.chunked);
    const auto pieces = buffers(c.pieces);
    bool called = false;
    EXPECT_EQ(writer.write(pieces, bytesIn(c.pieces), [&](const boost::system::error_code&) { called = true; }),
              StreamWriter::Start::sent);
    EXPECT_FALSE(writer.busy());
    EXPECT_EQ(pair.read(c.wire.size()), c.wire);
    pair.io.poll();
    EXPECT_FALSE(called);  // done at once: nothing is called back
  }
}

// More than the socket can take: the writer takes what fits at once and writes the
// rest asynchronously; the peer gets every byte once, in order, in one frame.
TEST(StreamWriter, WriteTheSocketCannotTakeIsFinishedAsynchronously) {
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "not chunked");
    Pair pair;
    pair.writer.set_option(asio::socket_base::send_buffer_size(16 * 1024));
    pair.peer.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    std::string big(4 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    const std::vector<std::string> pieces{"head:", big, ":tail"};
    StreamWriter writer(pair.writer, chunked);
    std::optional<boost::system::error_code> done;
    const auto list = buffers(pieces);
    ASSERT_EQ(writer.write(list, bytesIn(pieces), [&](const boost::system::error_code& ec) { done = ec; }),
              StreamWriter::Start::pending);
    EXPECT_TRUE(writer.busy());

    const std::string expected = (chunked ? "40000a\r\n" : "") + pieces[0] + big + pieces[2] + (chunked ? "\r\n" : "");
    std::string got;
    std::thread reader([&] { got = pair.read(expected.size()); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < deadline) pair.io.run_one_for(100ms);
    reader.join();
    ASSERT_TRUE(done) << "the rest of the write never completed";
    EXPECT_FALSE(*done) << done->message();
    EXPECT_FALSE(writer.busy());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the bytes differ from the framed write";
  }
}

// A write in flight that is stopped completes at once, aborted, and sends nothing more.
TEST(StreamWriter, AbortEndsTheWriteInFlight) {
  Pair pair;
  pair.writer.set_option(asio::socket_base::send_buffer_size(16 * 1024));
  pair.peer.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  const std::string big(4 << 20, 'z');
  const asio::const_buffer piece = asio::buffer(big);
  StreamWriter writer(pair.writer, true);
  std::optional<boost::system::error_code> done;
  ASSERT_EQ(writer.write({&piece, 1}, big.size(), [&](const boost::system::error_code& ec) { done = ec; }),
            StreamWriter::Start::pending);
  writer.abort();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) pair.io.run_one_for(100ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, asio::error::operation_aborted);
  EXPECT_FALSE(writer.busy());
}

// A peer that reset the connection: a later write fails rather than pretending.
TEST(StreamWriter, WriteToAResetConnectionFails) {
  Pair pair;
  pair.peer.set_option(asio::socket_base::linger(true, 0));  // close sends a reset
  pair.peer.close();
  StreamWriter writer(pair.writer, true);
  const std::string text = "data";
  const asio::const_buffer piece = asio::buffer(text);
  StreamWriter::Start started = StreamWriter::Start::sent;
  // The reset may reach the writer's end only after a write or two; it is there
  // long before a thousand.
  for (int i = 0; i < 1000 && started == StreamWriter::Start::sent; ++i)
    started = writer.write({&piece, 1}, text.size(), [](const boost::system::error_code&) {});
  EXPECT_EQ(started, StreamWriter::Start::failed);
}

}  // namespace
}  // namespace corvelanter
