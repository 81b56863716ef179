#include "platform/tcp_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace vuzel {
namespace {

// A loopback listener on a free port, closed at the end of the test.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::listen(fd_, 8) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ProbeTCP, ProbesOnlyPortsInRange) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const int p = listener.port();
  struct Case {
    std::string port;
    bool want;
  } cases[] = {
      {std::to_string(p), true},
      // Each of these reads as the listener's port once taken modulo 65536 or with a sign.
      {std::to_string(p + 65536), false},
      {std::to_string(p + 2 * 65536), false},
      {"+" + std::to_string(p), false},
      {std::to_string(p - 65536), false},
      {"0", false},
      {"", false},
      {"99999999999999999999", false},
      {"http", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProbeTCP("127.0.0.1:" + c.port, std::chrono::milliseconds(200)), c.want) << c.port;
  }
}

}  // namespace
}  // namespace vuzel
