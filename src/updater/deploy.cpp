#include "updater/deploy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "util/fs_ops.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/unique_fd.h"

namespace vuzel {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entry names of a folder in name order, without "." and "..".
Result<std::vector<std::string>> ListNames(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return Error::FromErrno("open", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Error::FromErrno("readdir", dir, errno);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Deletes a file, link or whole folder; a failure is left for the next step to notice.
void RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    return Error(fmt::format("rename {} {}: {}", from, to, Error::FromErrno(err).message()),
                 Error::FromErrno(err));
  }
  return Ok();
}

Status CopyLink(const std::string& src, const std::string& dst) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(src.c_str(), text.data(), text.size());
    if (n < 0) {
      Error e = Error::FromErrno("readlink", src, errno);
      return Wrapf(e, "failed to read symlink {}: {}", src, e.message());
    }
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      break;
    }
    text.resize(text.size() * 2);
  }
  RemoveAll(dst);
  if (::symlink(text.c_str(), dst.c_str()) != 0) {
    Error e = Error::FromErrno("symlink", dst, errno);
    return Wrapf(e, "failed to create symlink {} -> {}: {}", dst, text, e.message());
  }
  return Ok();
}

Status DeployDir(const std::string& src, const std::string& target) {
  const std::string fresh = target + ".new";
  const std::string backup = target + ".old";
  RemoveAll(fresh);
  RemoveAll(backup);
  if (Status s = updater::copyDir(src, fresh); !s) {
    RemoveAll(fresh);
    return Wrapf(s.error(), "failed to copy directory {} to {}: {}", src, fresh,
                 s.error().message());
  }
  if (Exists(target)) {
    if (Status s = Rename(target, backup); !s) {
      RemoveAll(fresh);
      return Wrapf(s.error(), "failed to rename {} to {}: {}", target, backup, s.error().message());
    }
  }
  if (Status s = Rename(fresh, target); !s) {
    if (Exists(backup)) (void)Rename(backup, target);
    return Wrapf(s.error(), "failed to activate new directory {}: {}", target, s.error().message());
  }
  RemoveAll(backup);
  return Ok();
}

// A file, or a link recreated as a link, swapped in through NAME.new and NAME.old.
Status DeployFile(const std::string& src, const std::string& target) {
  const std::string fresh = target + ".new";
  const std::string backup = target + ".old";
  RemoveAll(fresh);
  auto info = fsops::Lstat(src);
  if (!info.ok()) {
    return Wrapf(info.error(), "failed to get file info for {}: {}", src, info.error().message());
  }
  Status copied = S_ISLNK(info->st_mode) ? CopyLink(src, fresh)
                                         : updater::copyFile(src, fresh, info->st_mode & 0777);
  if (!copied) {
    RemoveAll(fresh);
    return Wrapf(copied.error(), "failed to copy file {} to {}: {}", src, fresh,
                 copied.error().message());
  }
  const bool existed = Exists(target);
  if (existed) {
    RemoveAll(backup);
    if (Status s = Rename(target, backup); !s) {
      RemoveAll(fresh);
      return Wrapf(s.error(), "failed to backup {} to {}: {}", target, backup, s.error().message());
    }
  }
  if (Status s = Rename(fresh, target); !s) {
    RemoveAll(fresh);
    if (existed) (void)Rename(backup, target);
    return Wrapf(s.error(), "failed to activate {}: {}", target, s.error().message());
  }
  // Where the old file cannot go yet, the next start's cleanup removes it.
  if (existed) RemoveAll(backup);
  return Ok();
}

}  // namespace

namespace updater {

Status copyFile(const std::string& src, const std::string& dst, mode_t perm) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Error::FromErrno("open", src, errno);
  UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm));
  if (!out.valid()) return Error::FromErrno("open", dst, errno);
  std::array<char, 256 * 1024> buf;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("read", src, errno);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error::FromErrno("write", dst, errno);
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return Error::FromErrno("sync", dst, errno);
  if (const int err = out.Close(); err != 0) return Error::FromErrno("close", dst, err);
  return Ok();
}

Status copyDir(const std::string& src, const std::string& dst) {
  if (Status s = fsops::MkdirAll(dst, 0755); !s) return s;
  auto names = ListNames(src);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    const std::string from = src + "/" + name;
    const std::string to = dst + "/" + name;
    auto info = fsops::Lstat(from);
    if (!info.ok()) return info.error();
    Status s = Ok();
    if (S_ISLNK(info->st_mode)) {
      s = CopyLink(from, to);
    } else if (S_ISDIR(info->st_mode)) {
      s = copyDir(from, to);
    } else if (S_ISREG(info->st_mode)) {
      s = copyFile(from, to, info->st_mode & 0777);
    }
    if (!s) return s;
  }
  return Ok();
}

}  // namespace updater

Status DeployFiles(const std::string& stagingDir, const std::string& installDir) {
  if (HasSuffix(installDir, ".app")) return deployAppBundle(stagingDir, installDir);
  const std::string nested = JoinPath(stagingDir, "vuzel");
  const std::string source = IsRealDir(nested) ? nested : stagingDir;
  if (Status s = fsops::MkdirAll(installDir, 0755); !s) {
    return Wrapf(s.error(), "failed to create target directory {}: {}", installDir,
                 s.error().message());
  }
  auto names = ListNames(source);
  if (!names.ok()) {
    return Wrapf(names.error(), "failed to read source directory {}: {}", source,
                 names.error().message());
  }
  for (const std::string& name : *names) {
    const std::string from = JoinPath(source, name);
    const std::string target = JoinPath(installDir, name);
    auto info = fsops::Lstat(from);
    if (!info.ok()) {
      return Wrapf(info.error(), "failed to get file info for {}: {}", from,
                   info.error().message());
    }
    Status s = Ok();
    if (S_ISDIR(info->st_mode)) {
      s = DeployDir(from, target);
    } else if (S_ISREG(info->st_mode) || S_ISLNK(info->st_mode)) {
      s = DeployFile(from, target);
    }
    if (!s) return s;
  }
  return Ok();
}

Status deployAppBundle(const std::string& stagingDir, const std::string& bundlePath) {
  const std::string name(PathBase(bundlePath));
  std::string source = JoinPath(stagingDir, name);
  if (!IsRealDir(source)) {
    source.clear();
    if (auto names = ListNames(stagingDir); names.ok()) {
      for (const std::string& n : *names) {
        if (HasSuffix(n, ".app") && IsRealDir(JoinPath(stagingDir, n))) {
          source = JoinPath(stagingDir, n);
          break;
        }
      }
    }
  }
  if (source.empty()) {
    Error e = Error::FromErrno("stat", JoinPath(stagingDir, name), ENOENT);
    return Wrapf(e, "source application bundle not found in {}: {}", stagingDir, e.message());
  }
  const std::string parent = DirPath(bundlePath);
  const std::string staged = JoinPath(parent, "." + name + ".staging");
  const std::string backup = JoinPath(parent, "." + name + ".old");
  RemoveAll(staged);
  RemoveAll(backup);
  if (Status s = updater::copyDir(source, staged); !s) {
    RemoveAll(staged);
    return Wrapf(s.error(), "failed to stage new application bundle: {}", s.error().message());
  }
  if (Exists(bundlePath)) {
    if (Status s = Rename(bundlePath, backup); !s) {
      RemoveAll(staged);
      return Wrapf(s.error(), "failed to backup existing application bundle {}: {}", bundlePath,
                   s.error().message());
    }
  }
  if (Status s = Rename(staged, bundlePath); !s) {
    if (Exists(backup)) (void)Rename(backup, bundlePath);
    return Wrapf(s.error(), "failed to activate new application bundle: {}", s.error().message());
  }
  RemoveAll(backup);
  return Ok();
}

}  // namespace vuzel
