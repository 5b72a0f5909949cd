// Raw bytes from a client, through the real server: request parsing, framing checks,
// routing, every endpoint and the event stream, against a real hub. One server runs
// for the whole session on 127.0.0.1; each input is sent on a fresh connection,
// which is then half-closed, and everything the server sends is read until it
// closes.
//
// Besides the sanitizers, checked for every input:
//  - the server closes the connection within a bound once the client has nothing
//    more to send (no request, body or stream is left hanging);
//  - whatever it sends is HTTP/1.x replies;
//  - no event-stream follower outlives its connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/server.hpp"
#include "board/hub.hpp"
#include "http/http_server.hpp"
#include "platform/entry_address.hpp"

namespace {

using namespace std::chrono_literals;

// A bound far above what any input needs, so only a real hang trips it.
constexpr int kCloseWithinMs = 5000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "http property broken: %s\n", what.c_str());
  std::abort();
}

struct Rig {
  Rig() {
    corvelanter::http::Settings settings;
    settings.headerTimeout = 2s;
    settings.idleTimeout = 2s;
    http = std::make_unique<corvelanter::http::HttpServer>(settings);
    if (auto err = http->listen(corvelanter::readListenAddress("127.0.0.1:0").address.value()))
      fail("cannot listen: " + *err);
    server = corvelanter::NewServer(hub, corvelanter::ListenAddress{}.boundTo(http->port()), 50ms, nullptr);
    http->setHandler(server->Handler());
    http->start(2);
  }
  std::shared_ptr<corvelanter::Hub> hub = corvelanter::NewHub();
  std::unique_ptr<corvelanter::http::HttpServer> http;
  std::shared_ptr<corvelanter::Server> server;
};

// Made once and never destroyed: its threads serve until the process ends.
Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    fail(std::string("connect: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const timeval sendBound{kCloseWithinMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
  return fd;
}

// Sends what it can: the server may close early (a refused request), and then the
// rest has nowhere to go.
void sendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string readUntilClosed(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWithinMs);
  char buf[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) fail("the server neither finished nor closed the connection");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;  // closed (or reset after a refusal)
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rig& r = rig();
  const int fd = connectTo(r.http->port());
  sendAll(fd, data, size);
  ::shutdown(fd, SHUT_WR);
  const std::string reply = readUntilClosed(fd);
  // The server has closed its side; a reset here keeps this side out of TIME_WAIT,
  // which would otherwise use up the loopback ports at a thousand inputs a second.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  if (!reply.empty() && !reply.starts_with("HTTP/1.1 ") && !reply.starts_with("HTTP/1.0 "))
    fail("the server sent something that is not an HTTP reply");
  // A stream's follower leaves before its connection closes.
  if (r.hub->SubscriberCount() != 0) fail("a follower outlived its connection");
  return 0;
}
