/*
 * Writes data into an exclusively created temporary file, then renames it onto its final name.
 * Calls run Create, WriteAll, optionally Sync and Close, then CommitAs. Until CommitAs succeeds,
 * committed_ stays false and the destructor unlinks path_, so an early return on an error needs no
 * cleanup by the caller.
 */
#include "library/hidden_temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/path.h"
#include "base/utf8.h"
#include "library/file_ops.h"

namespace vuzel {

namespace {

// Longest path element the common Linux file systems accept.
constexpr size_t kMaxNameBytes = 255;

}  // namespace

std::string HiddenTempName(std::string_view name, std::string_view tag, int64_t nanos) {
  const std::string suffix = fmt::format(".{}.{}", tag, nanos);
  // The leading dot and the suffix are reserved first, so only the name is cut: a 24-byte suffix
  // leaves 255 - 1 - 24 = 230 bytes.
  const size_t room = kMaxNameBytes - 1 - suffix.size();
  return fmt::format(".{}{}", Utf8Prefix(name, room), suffix);
}

Result<HiddenTempFile> HiddenTempFile::Create(const std::string& dir, std::string_view name,
                                              std::string_view tag, mode_t mode) {
  const std::string path = JoinPath(dir, HiddenTempName(name, tag, UnixNanos()));
  // O_EXCL makes a name already in use fail with EEXIST instead of truncating that file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error::FromErrno("open", path, errno);
  return HiddenTempFile(path, UniqueFd(fd));
}

HiddenTempFile::HiddenTempFile(HiddenTempFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::move(o.fd_)), committed_(o.committed_) {
  o.committed_ = true;  // the moved-from object owns nothing to remove
}

HiddenTempFile::~HiddenTempFile() {
  if (committed_) return;
  fd_.reset();
  ::unlink(path_.c_str());
}

Status HiddenTempFile::WriteAll(const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd_.get(), data, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("write", path_, errno);
    }
    // write may accept fewer bytes than asked, so the loop goes on with the rest.
    data += k;
    n -= static_cast<size_t>(k);
  }
  return Ok();
}

Status HiddenTempFile::Sync() {
  if (::fsync(fd_.get()) != 0) return Error::FromErrno("sync", path_, errno);
  return Ok();
}

Status HiddenTempFile::Close() {
  if (int err = fd_.Close(); err != 0) return Error::FromErrno("close", path_, err);
  return Ok();
}

Status HiddenTempFile::CommitAs(const std::string& finalPath, bool replace) {
  // A failed close returns before the rename, so the final name is left untouched.
  if (fd_.valid()) {
    if (Status s = Close(); !s) return s;
  }
  int rc =
      replace ? ::rename(path_.c_str(), finalPath.c_str())
              : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: test and rename, the best it allows.
    struct stat st {};
    // lstat does not follow links, so even a dangling symlink counts as occupied; rc stays nonzero
    // and EEXIST is reported below.
    if (::lstat(finalPath.c_str(), &st) == 0) {
      errno = EEXIST;
    } else {
      rc = ::rename(path_.c_str(), finalPath.c_str());
    }
  }
  if (rc != 0) return Error::FromErrno("rename", path_ + " " + finalPath, errno);
  committed_ = true;
  return Ok();
}

}  // namespace vuzel
