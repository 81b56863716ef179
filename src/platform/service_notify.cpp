/*
 * Sends one state text as a single datagram to the Unix socket named in the environment, with a
 * fresh socket for each call, and treats an unset or empty variable as success.
 */
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unique_fd.h"

namespace vuzel {

Status NotifyServiceManager(std::string_view state) {
  const char* env = std::getenv("NOTIFY_SOCKET");
  if (env == nullptr || *env == '\0') return Ok();
  const std::string address = env;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if ((address[0] != '/' && address[0] != '@') || address.size() >= sizeof sa.sun_path) {
    return Error::FromErrno("notify", address, EINVAL);
  }
  std::memcpy(sa.sun_path, address.data(), address.size());
  if (address[0] == '@') sa.sun_path[0] = '\0';  // an abstract socket name
  // The kernel takes an abstract name by length, so its zero bytes count: "@abc" passes four name
  // bytes and no terminator, while "/run/x" passes six plus the NUL.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  if (address[0] == '/') ++len;  // with the terminating NUL
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error::FromErrno("socket", address, errno);
  if (::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&sa), len) < 0) {
    return Error::FromErrno("sendto", address, errno);
  }
  return Ok();
}

}  // namespace vuzel
