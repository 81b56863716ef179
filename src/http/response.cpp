/*
 * Collects an answer in memory: the first WriteHeader, or the first body bytes with 200 implied,
 * fixes the status, and the body is appended to one string.
 */
#include "http/response.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http/mime.h"

namespace vuzel::http {

void ResponseRecorder::WriteHeader(int status) {
  if (written_) return;
  status_ = status;
  written_ = true;
}

Status ResponseRecorder::Write(std::string_view data) {
  if (!written_) {
    // Like the real server, a body written without a Content-Type gets a sniffed one.
    if (!headers_.Has("Content-Type") && headers_.Get("Transfer-Encoding").empty()) {
      headers_.Set("Content-Type", DetectContentType(data.substr(0, 512)));
    }
    WriteHeader(200);
  }
  body_.append(data);
  return Ok();
}

Status ResponseRecorder::WriteFile(int fd, int64_t offset, int64_t length) {
  // An empty range fixes nothing, so the caller may still choose a status.
  if (length <= 0) return Ok();
  if (!written_ && !headers_.Has("Content-Type")) {
    char head[512];
    ssize_t n = ::pread(fd, head, static_cast<size_t>(std::min<int64_t>(length, 512)), offset);
    if (n < 0) return Error::FromErrno("read", "", errno);
    headers_.Set("Content-Type", DetectContentType(std::string_view(head, static_cast<size_t>(n))));
  }
  // Has no effect when a status was already written.
  WriteHeader(200);
  char buf[65536];
  while (length > 0) {
    ssize_t n =
        ::pread(fd, buf, static_cast<size_t>(std::min<int64_t>(length, sizeof buf)), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    // The file ended before `length` bytes were read; what was read so far stays in body_.
    if (n == 0) return Error("unexpected EOF");
    body_.append(buf, static_cast<size_t>(n));
    offset += n;
    length -= n;
  }
  return Ok();
}

}  // namespace vuzel::http
