/*
 * Streams an update package from the network to a temporary file, hashing it on the way, and hands
 * out the path only if the digest matches. The head callback checks the status and creates the
 * file, and the body callback then limits, writes and hashes each piece. They share the TempFile,
 * which deletes the file on any early return, and a flag that tells their own errors from those of
 * the transfer. After success the file belongs to the caller.
 */
#include "updater/download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/sha256.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace vuzel {

namespace {

constexpr auto kDownloadTimeout = std::chrono::seconds(60);

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Removes the file on every way out unless kept.
class TempFile {
 public:
  // Closes the descriptor before removing the name. An empty path means that no file was created
  // yet.
  ~TempFile() {
    fd.reset();
    if (!path.empty() && !kept_) ::unlink(path.c_str());
  }
  void Keep() { kept_ = true; }
  UniqueFd fd;
  std::string path;

 private:
  bool kept_ = false;
};

}  // namespace

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<std::string> DownloadAndVerifyPackage(const std::string& url,
                                             std::string_view expectedSHA256,
                                             const HttpClient* client, int64_t maxBytes) {
  HttpClient own(HttpClientOptions{.timeout = kDownloadTimeout});
  if (client == nullptr) client = &own;
  TempFile file;
  Sha256 digest;
  int64_t received = 0;
  bool own_failure = false;  // the error comes from our side, already in its final words

  bool body_started = false;
  auto head = client->Do(
      HttpRequest{.url = url},
      [&](const HttpResponseHead& h) -> Status {
        // Raised on entry and lowered only on success, so any early return marks the error as
        // already worded; the code after Do then passes it on unwrapped.
        own_failure = true;
        if (h.status != 200) return Errorf("failed to download package: HTTP {}", h.status);
        // mkstemp replaces the X characters in place, so `pattern` holds the real path afterwards.
        std::string pattern = TempDir() + "/vuzel-update-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
          Error e = Error::FromErrno("mkstemp", pattern, errno);
          return Wrapf(e, "failed to create temporary file: {}", e.message());
        }
        file.fd = UniqueFd(fd);
        file.path = pattern;
        own_failure = false;
        return Ok();
      },
      [&](std::string_view piece) -> Status {
        own_failure = true;
        // Counted before writing, so the file never grows past the limit. With maxBytes 10 and two
        // pieces of 6 bytes, the second makes 12 and is refused; exactly 10 is accepted.
        received += static_cast<int64_t>(piece.size());
        if (received > maxBytes) {
          return Errorf("failed to save package: package exceeds {} bytes", maxBytes);
        }
        if (Status s = WriteAll(file.fd.get(), piece, file.path); !s) {
          return Wrapf(s.error(), "failed to save package: {}", s.error().message());
        }
        if (Status s = digest.Update(piece); !s) {
          return Wrapf(s.error(), "failed to save package: {}", s.error().message());
        }
        own_failure = false;
        return Ok();
      },
      nullptr, &body_started);
  if (!head.ok()) {
    if (own_failure) return head.error();
    // The body broke off after a good start: reading it failed.
    if (body_started) {
      return Wrapf(head.error(), "failed to save package: {}", head.error().message());
    }
    return Wrapf(head.error(), "failed to download package from {}: {}", url,
                 head.error().message());
  }
  if (const int err = file.fd.Close(); err != 0) {
    Error e = Error::FromErrno("close", file.path, err);
    return Wrapf(e, "failed to flush temporary file: {}", e.message());
  }
  auto got = digest.HexDigest();
  if (!got.ok()) return Wrapf(got.error(), "failed to save package: {}", got.error().message());
  // Only the expected value is trimmed and lower-cased, so the match relies on HexDigest giving
  // lower-case digits.
  if (*got != ToLowerASCII(TrimSpace(expectedSHA256))) {
    return Errorf("checksum mismatch: got {}, want {}", *got, expectedSHA256);
  }
  file.Keep();
  return file.path;
}

}  // namespace vuzel
