/*
 * Checks which --http texts are taken, which are refused and how a refusal reads. One table drives
 * parseListenAddress through both outcomes; the second test fixes the exact message and the
 * bracketed form addressText gives IPv6.
 */
#include "samdb/http/address.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace samdb::http {
namespace {

TEST(ListenAddressTest, TakesLoopbackAddressesAndOthersOnlyWhenAllowed) {
  // The rows sit at the edges of the rules: 65535 and 65536, 127.x and 128.x, and IPv6 with and
  // without brackets. A host name stays refused even with allowRemote, which lifts the loopback
  // rule only.
  struct Case {
    const char* text;
    bool allowRemote;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {"127.0.0.1:8080", false, "127.0.0.1", 8080},
      {"127.1.2.3:0", false, "127.1.2.3", 0},
      {"localhost:65535", false, "127.0.0.1", 65535},
      {"[::1]:80", false, "::1", 80},
      {"0.0.0.0:8080", false, nullptr, 0},
      {"0.0.0.0:8080", true, "0.0.0.0", 8080},
      {"192.168.1.5:8080", false, nullptr, 0},
      {"[::]:8080", false, nullptr, 0},
      {"[::]:8080", true, "::", 8080},
      {"[::ffff:127.0.0.1]:80", false, nullptr, 0},
      {"128.0.0.1:80", false, nullptr, 0},
      {"127.0.0.1:65536", false, nullptr, 0},
      {"127.0.0.1:", false, nullptr, 0},
      {"127.0.0.1:8o", false, nullptr, 0},
      {"127.0.0.1", false, nullptr, 0},
      {"::1:80", false, nullptr, 0},
      {"example.com:80", true, nullptr, 0},
      {":80", true, nullptr, 0},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, since the rows share the same assertions.
    SCOPED_TRACE(c.text);
    if (c.host == nullptr) {
      EXPECT_THROW(parseListenAddress(c.text, c.allowRemote), std::runtime_error);
      continue;
    }
    ListenAddress a = parseListenAddress(c.text, c.allowRemote);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
  }
}

TEST(ListenAddressTest, TheRefusalSaysWhatToGive) {
  try {
    parseListenAddress("0.0.0.0:80", false);
    // Reached only when nothing was thrown.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "--http \"0.0.0.0:80\": not a loopback address; give --http-allow-remote as well to answer other hosts");
  }
  EXPECT_EQ(addressText("::1", 80), "[::1]:80");
  EXPECT_EQ(addressText("127.0.0.1", 80), "127.0.0.1:80");
}

}  // namespace
}  // namespace samdb::http
