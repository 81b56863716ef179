// A connected TCP socket with blocking writes and reads that wait with a time-out or until the
// server's wake-up descriptor fires.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>

namespace vuzel::http {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

  enum class Ready { kReadable, kTimeout, kWake, kError };
  // Waits until the socket has input (or end of input), `timeout_ms` passes (-1: no limit) or
  // `wake_fd` (-1: none) becomes readable. Pending input wins over the wake-up.
  Ready WaitReadable(int timeout_ms, int wake_fd) const;
  // One read; 0 at end of input, -1 with errno on failure.
  ssize_t Recv(char* buf, size_t n) const;
  // Sends every byte of the vectors; `more` tells the kernel that more data follows at once.
  // On failure returns false with `err` holding errno.
  bool SendAll(iovec* iov, int count, bool more, int& err) const;
  // Sends `length` bytes of `in_fd` from `offset`. `err` is 0 when the file ended early.
  bool SendFile(int in_fd, int64_t offset, int64_t length, int& err) const;
  void ShutdownWrite() const;
  void ShutdownBoth() const;

 private:
  bool CopyFile(int in_fd, int64_t offset, int64_t length, int& err) const;
  int fd_;
};

}  // namespace vuzel::http
