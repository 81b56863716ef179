// A file written under a hidden temporary name in the folder of its final name and renamed into
// place only when complete, so a failure or a killed process never leaves a partial file under
// the final name. Removed on every way out unless committed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vuzel {

class HiddenTempFile {
 public:
  // Creates "." + name + "." + tag + "." + nanoseconds in `dir`, exclusively, write-only. A name
  // too long for the file system is shortened in the temporary name only.
  static Result<HiddenTempFile> Create(const std::string& dir, std::string_view name,
                                       std::string_view tag, mode_t mode);

  HiddenTempFile(HiddenTempFile&& o) noexcept;
  HiddenTempFile& operator=(HiddenTempFile&&) = delete;
  HiddenTempFile(const HiddenTempFile&) = delete;
  ~HiddenTempFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  Status WriteAll(const char* data, size_t n);
  // Flushes the data to the disk, for callers that then remove the only other copy.
  Status Sync();
  // Closes the file; a failure of the close itself (a late write-back error) is reported.
  Status Close();
  // Renames the (closed) file to `finalPath`, replacing what is there unless `replace` is false;
  // then an occupied final name fails with the errno EEXIST and the file stays uncommitted.
  Status CommitAs(const std::string& finalPath, bool replace = true);

 private:
  HiddenTempFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  UniqueFd fd_;
  bool committed_ = false;
};

// The temporary name itself: "." + name + "." + tag + "." + nanos, shortened to fit one path
// element.
std::string HiddenTempName(std::string_view name, std::string_view tag, int64_t nanos);

}  // namespace vuzel
