/*
 * Wraps one connected descriptor for waiting on input, reading, and sending memory or file ranges
 * in full. The sending calls loop over short writes and report failure as false plus an errno
 * value. SendFile hands over to CopyFile when the kernel cannot send from the given file, and
 * CopyFile pushes its chunks through SendAll. The destructor closes the descriptor.
 */
#include "http/socket.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vuzel::http {

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket::Ready Socket::WaitReadable(int timeout_ms, int wake_fd) const {
  pollfd fds[2] = {{fd_, POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
  const int count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    int r = ::poll(fds, count, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;  // a rare signal: waiting a little longer does no harm
      return Ready::kError;
    }
    if (r == 0) return Ready::kTimeout;
    // poll also reports POLLERR and POLLHUP without being asked, so a broken connection counts as
    // readable and the next Recv shows the outcome.
    if (fds[0].revents != 0) return Ready::kReadable;
    return Ready::kWake;
  }
}

ssize_t Socket::Recv(char* buf, size_t n) const {
  for (;;) {
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool Socket::SendAll(iovec* iov, int count, bool more, int& err) const {
  while (count > 0 && iov->iov_len == 0) {
    ++iov;
    --count;
  }
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    size_t left = static_cast<size_t>(n);
    // A short send can end inside a vector. With lengths 10 and 20 and 15 bytes sent, the first
    // vector is dropped and the second resumes 5 bytes in, with 15 left. The caller's array is
    // changed along the way.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool Socket::SendFile(int in_fd, int64_t offset, int64_t length, int& err) const {
  bool first = true;
  while (length > 0) {
    off_t off = static_cast<off_t>(offset);
    ssize_t n =
        ::sendfile(fd_, in_fd, &off, static_cast<size_t>(std::min<int64_t>(length, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Files that the kernel cannot splice (some special file systems) are copied by hand.
      if (first && (errno == EINVAL || errno == ENOSYS))
        return CopyFile(in_fd, offset, length, err);
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    // Once bytes have gone out, a later EINVAL is returned as an error instead of switching to the
    // copy.
    first = false;
    offset += n;
    length -= n;
  }
  return true;
}

bool Socket::CopyFile(int in_fd, int64_t offset, int64_t length, int& err) const {
  constexpr size_t kChunk = 64 * 1024;
  auto buf = std::make_unique<char[]>(kChunk);
  while (length > 0) {
    ssize_t n = ::pread(in_fd, buf.get(), static_cast<size_t>(std::min<int64_t>(length, kChunk)),
                        static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    iovec iov{buf.get(), static_cast<size_t>(n)};
    // SendAll advances the vector it is given, so a fresh one is built for each chunk.
    if (!SendAll(&iov, 1, false, err)) return false;
    offset += n;
    length -= n;
  }
  return true;
}

void Socket::ShutdownWrite() const { ::shutdown(fd_, SHUT_WR); }

void Socket::ShutdownBoth() const { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace vuzel::http
