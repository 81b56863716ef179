/*
 * Probes four places in a fixed order, two relative to the executable, then the working directory,
 * then an install path, and returns the first that holds an index.html.
 */
#include "web/static_dir.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/exe_path.h"

namespace vuzel {

namespace {
// A directory named index.html does not count, while a symbolic link to a file does, since stat
// follows links.
bool HasIndex(const std::filesystem::path& dir) {
  struct stat st {};
  std::string index = (dir / "index.html").string();
  return ::stat(index.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
}  // namespace

std::string GetStaticDir() {
  namespace fs = std::filesystem;
  if (auto exe = ExecutablePath(); exe.ok()) {
    fs::path exe_dir = fs::path(*exe).parent_path();
    // An application-bundle layout keeps the front-end under Resources.
    fs::path bundled = (exe_dir / ".." / "Resources" / "static").lexically_normal();
    if (HasIndex(bundled)) return bundled.string();
    fs::path beside = exe_dir / "static";
    if (HasIndex(beside)) return beside.string();
  }
  if (HasIndex("static")) return "static";
  if (HasIndex("/opt/vuzel/static")) return "/opt/vuzel/static";
  // Nothing was found, yet callers still get a usable relative path rather than an empty string.
  return "static";
}

}  // namespace vuzel
