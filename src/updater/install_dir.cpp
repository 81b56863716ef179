#include "updater/install_dir.h"

#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "sysutil/exe_path.h"
#include "util/strings.h"

namespace vuzel {

Result<std::string> DetectInstallDir() {
  auto exe = StartupExecutablePath();
  if (!exe.ok())
    return Wrapf(exe.error(), "failed to get executable path: {}", exe.error().message());
  return std::filesystem::path(*exe).parent_path().string();
}

Status CleanupOldFiles(const std::string& dir_arg) {
  std::string dir = dir_arg;
  if (dir.empty()) {
    auto detected = DetectInstallDir();
    if (!detected.ok()) return detected.error();
    dir = *detected;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return Error::FromErrno("open", dir, errno);
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (HasSuffix(name, ".old") || HasSuffix(name, ".new")) doomed.emplace_back(name);
  }
  for (const auto& name : doomed) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir) / name, ec);
  }
  return Ok();
}

}  // namespace vuzel
