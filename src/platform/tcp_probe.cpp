/*
 * Tests a numeric "host:port" from both sides: one check connects to it as a client within a time
 * limit, the other binds and listens there as a server would. Both split the text at the last
 * colon, strip IPv6 brackets, resolve without a name lookup and try just the first result. Neither
 * keeps its socket open after returning.
 */
#include "platform/tcp_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/unique_fd.h"

namespace vuzel {

bool ProbeTCP(const std::string& address, std::chrono::milliseconds timeout) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  // The resolver takes a numeric service modulo 65536 ("85659" would probe 20123), so only a
  // plain port number in range is probed; the listener then reports any other.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // At most five digits reach this line, so the conversion cannot overflow or throw; "0" and
  // "70000" still fail the range.
  if (const long n = std::stol(port); n < 1 || n > 65535) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);

  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A timeout gives 0 and an error -1, and both leave the result false; a negative timeout would
    // wait without limit.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // A refused connection also makes the socket writable, so only a zero SO_ERROR proves
      // success.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return connected;
}

Status CheckListenable(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Errorf("アドレスにポート番号がありません: {}", address);
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Errorf("{}: {}", address, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
  const UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error::FromErrno("socket", address, errno);
  int one = 1, zero = 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // With V6ONLY off, "[::]:80" claims the IPv4 port too, so an IPv4 listener there can show up as
  // a conflict.
  if (found->ai_family == AF_INET6) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
    return Error::FromErrno("bind", address, errno);
  }
  // With SO_REUSEADDR a bind can succeed on a port that listen then refuses, so both are tried.
  if (::listen(fd.get(), 1) != 0) return Error::FromErrno("listen", address, errno);
  return Ok();
}

}  // namespace vuzel
