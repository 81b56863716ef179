#include "images/file_ops.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/path.h"

namespace vuzel {

namespace {

// Only a definite "no such entry" makes a name free; lstat, so that even a dangling link keeps
// its name.
bool isFree(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

Result<UniqueDestination> GetUniqueDestinationPath(std::string_view dir, std::string_view name) {
  std::string candidate = JoinPath(dir, name);
  if (isFree(candidate)) return UniqueDestination{std::move(candidate), false};
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
  for (int n = 1; n <= kMaxUniqueNameAttempts; ++n) {
    candidate = JoinPath(dir, fmt::format("{}_{}{}", stem, n, ext));
    if (isFree(candidate)) return UniqueDestination{std::move(candidate), true};
  }
  return Errorf("空いているファイル名が見つかりません: {}", JoinPath(dir, name));
}

}  // namespace vuzel
