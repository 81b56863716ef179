/*
 * Decides which config.json the process uses. resolveConfigLocation tries the explicit path, then
 * the environment variable, then the default, and stops at the first that is set. Only the default
 * touches the disk, and its outcome is cached, so the write test and the migrations do not run on
 * every lookup. The first two are looked up on each call and therefore win even after the default
 * has been cached.
 */
#include "config/config_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/fs_ops.h"
#include "base/path.h"
#include "base/strings.h"
#include "config/config_files.h"
#include "platform/exe_path.h"
#include "platform/os_name.h"
#include "platform/user_dirs.h"

namespace vuzel {

namespace {

std::shared_mutex g_explicit_mu;
std::string g_explicit_path;

std::mutex g_default_mu;
// Kept for the life of the process once computed, a failure included.
std::optional<Result<ConfigLocation>> g_default;

// Whether a file can be created in `dir`: the file is made and removed again.
bool DirWritable(const std::string& dir) {
  // mkostemp writes the chosen name into this buffer, which is why it is a mutable string and why
  // unlink can use it afterwards.
  std::string tmpl = JoinPath(dir, ".vuzel-write-test-XXXXXX");
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(tmpl.c_str());
  return true;
}

Result<ConfigLocation> ComputeDefaultForThisProcess() {
  auto exe = ExecutablePath();
  if (!exe.ok()) {
    return Wrapf(exe.error(), "実行ファイルのパス取得に失敗しました: {}", exe.error().message());
  }
  return computeDefaultConfigLocation(*exe, kOSName, UserConfigDir);
}

Result<ConfigLocation> DefaultLocation() {
  std::lock_guard lock(g_default_mu);
  // The lock stays held during the computation, so a second thread waits for the result instead of
  // running the migration alongside.
  if (!g_default) g_default.emplace(ComputeDefaultForThisProcess());
  return *g_default;
}

}  // namespace

void SetConfigFile(std::string path) {
  std::unique_lock lock(g_explicit_mu);
  g_explicit_path = std::move(path);
}

Result<ConfigLocation> resolveConfigLocation() {
  {
    std::shared_lock lock(g_explicit_mu);
    // The path is copied while the lock is held. ManagedDir stays empty, as it does for the
    // environment variable.
    if (!g_explicit_path.empty()) return ConfigLocation{g_explicit_path, ""};
  }
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv(kConfigPathEnv); env != nullptr && env[0] != '\0') {
    return ConfigLocation{env, ""};
  }
  return DefaultLocation();
}

Result<std::string> GetConfigFilePath() {
  auto loc = resolveConfigLocation();
  if (!loc.ok()) return loc.error();
  return loc->Path;
}

bool isInsideAppBundle(std::string_view exe_path, std::string_view os) {
  if (os != "darwin") return false;
  std::string p = CleanPath(exe_path);
  for (;;) {
    std::string base(PathBase(p));
    // For /Applications/V.app/Contents/MacOS/v the walk looks at v, MacOS, Contents and then
    // V.app, where it returns true.
    if (base.size() > 4 && HasSuffix(ToLowerASCII(base), ".app")) return true;
    std::string parent = DirPath(p);
    // At the top the parent equals the path itself; without this test the loop would not end.
    if (parent == p) return false;
    p = std::move(parent);
  }
}

Result<ConfigLocation> computeDefaultConfigLocation(const std::string& exe_path,
                                                    std::string_view os,
                                                    const UserConfigDirFunc& user_config_dir) {
  const std::string exe_dir = DirPath(exe_path);
  const bool in_bundle = isInsideAppBundle(exe_path, os);
  // The bundle test comes first so that no test file is ever created inside an application bundle.
  if (!in_bundle && DirWritable(exe_dir)) {
    std::string path = JoinPath(exe_dir, kConfigFileName);
    // The location is returned whatever becomes of the migration, which reports its failures only
    // in the log.
    migrateLegacyConfig(path, user_config_dir);
    return ConfigLocation{path, ""};
  }
  auto base = user_config_dir();
  if (!base.ok()) {
    if (in_bundle) {
      return Wrapf(base.error(), "macOS アプリバンドル用の設定保存先を取得できません: {}",
                   base.error().message());
    }
    return Wrapf(base.error(),
                 "設定ファイルの保存先を決定できません（{} に書き込めず、OS "
                 "の設定ディレクトリも取得できません）: {}",
                 exe_dir, base.error().message());
  }
  ConfigLocation loc;
  loc.ManagedDir = JoinPath(*base, kManagedDirName);
  loc.Path = JoinPath(loc.ManagedDir, kConfigFileName);
  // The old file is looked for beside the executable, not at the top of the bundle.
  if (in_bundle) migrateBundleConfig(JoinPath(exe_dir, kConfigFileName), loc.Path);
  return loc;
}

void ResetDefaultConfigLocationForTesting() {
  std::lock_guard lock(g_default_mu);
  // An explicit path and the environment variable stay in force.
  g_default.reset();
}

}  // namespace vuzel
