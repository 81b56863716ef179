/*
 * Replaces a file's content by writing a temporary file beside it and renaming that over the
 * target. WriteFileReplacing lets the caller's encoder write through an FdSink, then flushes,
 * syncs, closes and renames, in that order. A failure at any of these steps removes the temporary
 * file and leaves the target's old content in place.
 */
#include "images/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/path.h"

namespace vuzel {

namespace {

// Buffers the encoders' many small writes into large ones.
class FdSink : public ImageSink {
 public:
  FdSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(kSize); }

  // Pending bytes go out before a large piece is written directly, which keeps the byte order.
  // With 1,000,000 bytes held, 100,000 more would pass the 1,048,576 limit, so the buffer is
  // flushed first and the new bytes start it afresh.
  Status Write(const void* data, size_t n) override {
    const auto* p = static_cast<const char*>(data);
    if (buf_.size() + n > kSize) {
      if (Status s = Flush(); !s) return s;
      if (n >= kSize) return writeAll(p, n);
    }
    buf_.insert(buf_.end(), p, p + n);
    return Ok();
  }

  // Must be called once after the last Write, since nothing else sends the final partial buffer.
  // The buffer is emptied even on failure, so a failed flush cannot be retried.
  Status Flush() {
    Status s = writeAll(buf_.data(), buf_.size());
    buf_.clear();
    return s;
  }

 private:
  static constexpr size_t kSize = 1 << 20;

  Status writeAll(const char* p, size_t n) {
    while (n > 0) {
      const ssize_t k = ::write(fd_, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return Error::FromErrno("write", path_, errno);
      // write may take fewer bytes than asked; the loop goes on with the rest.
      p += k;
      n -= size_t(k);
    }
    return Ok();
  }

  int fd_;
  std::string path_;
  std::vector<char> buf_;
};

Error step(const char* prefix, const Error& cause) {
  return Wrapf(cause, "{}: {}", prefix, cause.message());
}

}  // namespace

int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Staying in the target's folder keeps the later rename within one directory. "photos/a.png" with
// nanos 5 gives "photos/.a.png.tmp.5".
std::string TemporaryPathFor(const std::string& target, int64_t nanos) {
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return fmt::format("{}.{}.tmp.{}", dir, name, nanos);
}

Status WriteFileReplacing(const std::string& target,
                          const std::function<Status(ImageSink&)>& encode,
                          const ReplaceMessages& messages) {
  const std::string tmp = TemporaryPathFor(target, UnixNanos());
  // O_EXCL and O_NOFOLLOW: a name planted beforehand (a link to another file) is never written
  // through.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return step(messages.Create, Error::FromErrno("open", tmp, errno));

  auto discard = [&tmp](int openFd) {
    if (openFd >= 0) ::close(openFd);
    ::unlink(tmp.c_str());
  };
  FdSink sink(fd, tmp);
  Status encoded = encode(sink);
  if (encoded) encoded = sink.Flush();
  if (!encoded) {
    discard(fd);
    return step(messages.Encode, encoded.error());
  }
  // The data reaches the disk before the name does, so a crash after the rename cannot leave an
  // empty file under the final name.
  if (::fsync(fd) != 0) {
    // Saved first, because close and unlink in discard may overwrite errno.
    const int err = errno;
    discard(fd);
    return step(messages.Close, Error::FromErrno("sync", tmp, err));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    // The descriptor is not closed again after a failed close: its number may already belong to
    // another file.
    discard(-1);
    return step(messages.Close, Error::FromErrno("close", tmp, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    discard(-1);
    return step(messages.Rename, Error::FromErrno("rename", tmp + " " + target, err));
  }
  return Ok();
}

}  // namespace vuzel
