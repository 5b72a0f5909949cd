// The HTTP server's own life cycle, where it needs the system's view of its
// sockets and threads.

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "http/http_server.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;

// The listening socket on `port` in this process, or -1.
int listenerOn(std::uint16_t port) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optLen = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || !listening) continue;
    if (ntohs(addr.sin_port) == port) return fd;
  }
  return -1;
}

std::size_t threadCount() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Accepting fails for good, nothing else is left to run on the listener's context
// and its thread ends; a shutdown asked for afterwards, which needs that context
// to close the listener, still returns by its deadline.
TEST(HttpServerLife, ShutdownAfterTheIoThreadsEndedKeepsItsDeadline) {
  const std::size_t before = threadCount();
  http::HttpServer server;
  ASSERT_EQ(server.listen(test_support::loopbackAnyPort()), std::nullopt);
  server.setHandler([](http::Exchange& ex) -> boost::asio::awaitable<void> { co_await ex.reply(http::Status::ok); });
  auto failed = std::make_shared<std::promise<std::string>>();
  server.onServeFailure([failed](const std::string& err) { failed->set_value(err); });
  server.start(2);

  const int fd = listenerOn(server.port());
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);  // accept now fails with an error that is not temporary
  ASSERT_EQ(failed->get_future().wait_for(10s), std::future_status::ready);
  // Two I/O threads were started; at least the listener's has ended.
  ASSERT_TRUE(test_support::eventually([&] { return threadCount() <= before + 1; }, 10s))
      << "the listener's I/O thread did not end";

  // Run on a thread of its own, so a shutdown that never returns fails the test
  // instead of hanging it.
  auto returned = std::make_shared<std::promise<void>>();
  std::thread([&server, returned] {
    server.shutdown(std::chrono::steady_clock::now() + 500ms);
    returned->set_value();
  }).detach();
  ASSERT_EQ(returned->get_future().wait_for(10s), std::future_status::ready) << "shutdown did not keep its deadline";
}

}  // namespace
}  // namespace corvelanter
