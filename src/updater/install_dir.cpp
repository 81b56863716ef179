#include "updater/install_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/fs_ops.h"
#include "base/json_reader.h"
#include "base/path.h"
#include "platform/exe_path.h"
#include "updater/deploy.h"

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
  struct stat dirInfo {};
  if (::stat(dir.c_str(), &dirInfo) != 0) return Error::FromErrno("open", dir, errno);
  if (!S_ISDIR(dirInfo.st_mode)) return Error::FromErrno("open", dir, ENOTDIR);
  const std::string record = JoinPath(dir, std::string(kUpdateRecordName));
  auto text = fsops::ReadFile(record);
  if (!text.ok()) return text.error().IsNotExist() ? Ok() : Status(text.error());
  std::vector<std::string> names;
  auto parsed = json::Parse(*text);
  // A damaged record names nothing; it goes all the same.
  if (parsed.ok())
    (void)json::ReadObject(*parsed, "updateRecord", {{"entries", json::Bind(names)}});
  for (const std::string& name : names) {
    // Only a plain name in this folder: the record sits where anyone with access could edit it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      continue;
    }
    const std::string target = JoinPath(dir, name);
    const std::string backup = target + ".old";
    std::error_code ec;
    std::filesystem::remove_all(target + ".new", ec);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT && ::lstat(backup.c_str(), &st) == 0) {
      (void)::rename(backup.c_str(), target.c_str());
    } else {
      std::filesystem::remove_all(backup, ec);
    }
  }
  (void)::unlink(record.c_str());
  return Ok();
}

}  // namespace vuzel
