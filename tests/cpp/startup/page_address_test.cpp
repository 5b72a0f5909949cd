#include "startup/page_address.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/entry_address.hpp"

namespace corvelanter {
namespace {

// One value gives the page's URL, the URL the log may show and the prefix every
// other shown URL takes; the token appears in the first and the prefix only.
TEST(PageAddress, PutsTheTokenInTheURLAndThePlaceholderInTheShownOne) {
  struct Case {
    const char* addr;
    const char* token;
    const char* url;
    const char* shown;
    const char* prefix;
  };
  const Case cases[] = {
      {":0", "", "http://127.0.0.1:808/", "http://127.0.0.1:808/", ""},
      {":0", "Tok3n-with_all-KINDS-0x9", "http://127.0.0.1:808/Tok3n-with_all-KINDS-0x9/",
       "http://127.0.0.1:808/<访问口令>/", "/Tok3n-with_all-KINDS-0x9"},
      {"localhost:0", "abcdefghijklmnop", "http://127.0.0.1:808/abcdefghijklmnop/", "http://127.0.0.1:808/<访问口令>/",
       "/abcdefghijklmnop"},
      {"[fd00::2]:0", "abcdefghijklmnop", "http://[fd00::2]:808/abcdefghijklmnop/", "http://[fd00::2]:808/<访问口令>/",
       "/abcdefghijklmnop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + " " + c.token);
    const auto reading = readListenAddress(c.addr);
    ASSERT_TRUE(reading.address);
    const PageAddress page(reading.address->boundTo(808), c.token);
    EXPECT_EQ(page.url(), c.url);
    EXPECT_EQ(page.shownURL(), c.shown);
    EXPECT_EQ(page.pathPrefix(), c.prefix);
  }
}

}  // namespace
}  // namespace corvelanter
