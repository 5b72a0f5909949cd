// A real client that asks before it sends a body, run as a child process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

// curl as PowerShell users' pushes arrive: it waits up to 10 s for the go-ahead,
// so the verbose log shows whether the server gave it or curl gave up waiting.
TEST(ExpectContinue, CurlIsToldToGoOn) {
  const std::string curl = "/usr/bin/curl";
  if (!std::filesystem::exists(curl)) GTEST_SKIP() << "curl is not installed";
  test_support::TestServer srv;
  const std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/api/push";
  test_support::Process p({curl, "-sS", "-v", "--expect100-timeout", "10", "-H", "Expect: 100-continue", "-H",
                           "Content-Type: application/json", "--data-binary", R"({"answer":"curl"})", url});
  EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.err();
  EXPECT_NE(p.err().find("< HTTP/1.1 100 Continue"), std::string::npos) << p.err();
  EXPECT_NE(p.out().find(R"("accepted":true)"), std::string::npos) << p.out();
}

}  // namespace
}  // namespace corvelanter
