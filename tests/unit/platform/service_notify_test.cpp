/*
 * Checks NotifyServiceManager against a real datagram socket that plays the receiving end. The
 * fake binds first, NOTIFY_SOCKET is then pointed at it, and the message sent is read back in the
 * same thread, which works because the kernel queues the datagram.
 */
#include "platform/service_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/temp_dir.h"

namespace vuzel {
namespace {

// A datagram socket like the service manager's, bound to a path or an abstract name ("@...").
class FakeManager {
 public:
  explicit FakeManager(const std::string& address) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    if (address[0] == '@') sa.sun_path[0] = '\0';
    // The length counts just the address bytes: in an abstract name every byte within the length
    // belongs to the name, so trailing zeros would make a different one.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len), 0) << std::strerror(errno);
    // A message that never arrives makes Receive return "" after 5 s instead of hanging the test.
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~FakeManager() { ::close(fd_); }
  std::string Receive() {
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_;
};

TEST(ServiceNotify, SendsToThePathOrAbstractSocketNamedByTheEnvironment) {
  TempFolder tmp;
  const std::string abstract = "@vuzel-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {tmp / "notify", abstract}) {
    FakeManager manager(address);
    ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
    Status s = NotifyServiceManager("MAINPID=4242");
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(manager.Receive(), "MAINPID=4242") << address;
  }
  ::setenv("NOTIFY_SOCKET", "relative/name", 1);
  // Neither an absolute path nor an "@" name, so it is refused.
  EXPECT_FALSE(NotifyServiceManager("MAINPID=1").ok());
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(NotifyServiceManager("MAINPID=1").ok());  // not supervised: nothing to do
}

}  // namespace
}  // namespace vuzel
