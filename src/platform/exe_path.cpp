/*
 * Finds the running program's file through the kernel's link in /proc, strips the mark of a
 * deleted file and resolves the remaining path. StartupExecutablePath keeps the first answer for
 * the life of the process.
 */
#include "platform/exe_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace vuzel {

namespace {
constexpr const char* kSelfExe = "/proc/self/exe";
// What the kernel appends to the link text once the file has been replaced or removed.
constexpr std::string_view kDeletedSuffix = " (deleted)";
}  // namespace

Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(kSelfExe, buf.data(), buf.size());
    if (n < 0) return Error::FromErrno("readlink", kSelfExe, errno);
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // be cut short: 256 bytes returned for 256 means a retry with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  if (buf.size() > kDeletedSuffix.size() &&
      std::string_view(buf).substr(buf.size() - kDeletedSuffix.size()) == kDeletedSuffix) {
    buf.resize(buf.size() - kDeletedSuffix.size());
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(buf.c_str(), nullptr),
                                                       &std::free);
  if (resolved) return std::string(resolved.get());
  return buf;
}

Result<std::string> StartupExecutablePath() {
  static std::once_flag once;
  static std::optional<Result<std::string>> first;
  // call_once makes concurrent first calls wait for one result. A failure is kept as well and is
  // not retried.
  std::call_once(once, [] { first.emplace(ExecutablePath()); });
  return *first;
}

}  // namespace vuzel
