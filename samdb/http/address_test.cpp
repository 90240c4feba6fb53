/*
 * Checks how listen addresses are read from text and from a socket passed in the way systemd does
 * it. The second part needs real sockets: PassedSocket puts one on descriptor 3 and sets the
 * environment for passedListenAddress(), then undoes both when its scope ends. As descriptors and
 * environment belong to the whole process, these cases must run one after another and not in
 * parallel threads.
 */
#include "samdb/http/address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace samdb::http {
namespace {

TEST(ListenAddressTest, TakesLoopbackAddressesAndOthersOnlyWhenAllowed) {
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
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "--http \"0.0.0.0:80\": not a loopback address; give --http-allow-remote as well to answer other hosts");
  }
  EXPECT_EQ(addressText("::1", 80), "[::1]:80");
  EXPECT_EQ(addressText("127.0.0.1", 80), "127.0.0.1:80");
}

// A socket as systemd passes it: on descriptor 3 (the test's own descriptor 3, if any,
// is put back after), with LISTEN_PID and LISTEN_FDS set.
class PassedSocket {
 public:
  PassedSocket(const char* host, bool listening, const std::string& count = "1",
               const std::string& pid = std::to_string(::getpid())) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd, 4), 0);
    }
    // The socket may land on 3 by itself when that descriptor is free; then there is nothing to
    // move or save.
    if (fd != 3) {
      // The copy goes to 10 or above. If 3 is not open the call gives -1, and the destructor then
      // restores nothing.
      saved_ = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
      ::dup2(fd, 3);
      ::close(fd);
    }
    ::setenv("LISTEN_PID", pid.c_str(), 1);
    ::setenv("LISTEN_FDS", count.c_str(), 1);
  }
  ~PassedSocket() {
    ::close(3);
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
  }

 private:
  int saved_ = -1;
};

TEST(ListenAddressTest, TakesTheSocketSystemdPassesForThisProcess) {
  {
    PassedSocket passed("127.0.0.1", true);
    std::optional<ListenAddress> a = passedListenAddress(false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fd, 3);
    EXPECT_EQ(a->host, "127.0.0.1");
    EXPECT_GT(a->port, 0);
    EXPECT_EQ(::fcntl(3, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    // The variables are gone after the first call, so the second finds no socket though descriptor
    // 3 is still open.
    EXPECT_FALSE(passedListenAddress(false)) << "taken once";
  }
  {
    // Process 1 plays the other process, so the test must not itself run as process 1.
    PassedSocket passed("127.0.0.1", true, "1", "1");  // for another process
    EXPECT_FALSE(passedListenAddress(false));
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
  }
  {
    PassedSocket passed("0.0.0.0", true);
    EXPECT_TRUE(passedListenAddress(true));
  }
  struct Refused {
    const char* what;
    const char* host;
    bool listening;
    const char* count;
  } refused[] = {
      {"two sockets", "127.0.0.1", true, "2"},
      {"a socket that does not listen", "127.0.0.1", false, "1"},
      {"an address other hosts reach", "0.0.0.0", true, "1"},
  };
  // Each row breaks one rule only, so the throw can come from that rule alone: with a count of 2
  // the socket itself would pass.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    PassedSocket passed(r.host, r.listening, r.count);
    EXPECT_THROW(passedListenAddress(false), std::runtime_error);
  }
}

}  // namespace
}  // namespace samdb::http
