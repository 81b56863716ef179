/*
 * Puts an unpacked release into the install folder in a way that can still be undone. DeployFiles
 * chooses the source folder, hands a ".app" target to deployAppBundle, and otherwise writes the
 * record before DeployEntry copies and swaps the top-level entries one by one. Copying happens
 * under a side name next to the target, and the target itself changes by rename. Successful swaps
 * collect in a Deployment, whose list drives both Commit and Rollback, so the caller has to finish
 * with one of them. DeployFiles does not run checkReleaseProgram itself; a caller that wants that
 * check makes it first.
 */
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
#include <optional>
#include <vector>

#include "base/fs_ops.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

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
  // readdir returns null both at the end and on failure, and only errno tells the two apart, so it
  // has to start at zero.
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Error::FromErrno("readdir", dir, errno);
  // The file system gives names in no particular order; sorting makes the deployment order and the
  // choice of the first bundle repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// lstat looks at the entry itself, so a link whose target is missing still counts as existing and
// gets backed up like anything else.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A link that points to a folder gives false here, because lstat does not follow it.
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
    // Saved at once, since building the message below may change errno.
    const int err = errno;
    return Error(fmt::format("rename {} {}: {}", from, to, Error::FromErrno(err).message()),
                 Error::FromErrno(err));
  }
  return Ok();
}

Status CopyLink(const std::string& src, const std::string& dst) {
  // readlink cuts a long text without an error and adds no terminator, so a completely filled
  // buffer may mean a cut one. A 300-byte text fills the first 256 bytes, the buffer doubles to
  // 512, and the next call returns 300, which is less than 512 and therefore complete.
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
  // symlink does not replace an existing entry; it fails with EEXIST, so the name has to be free.
  RemoveAll(dst);
  if (::symlink(text.c_str(), dst.c_str()) != 0) {
    Error e = Error::FromErrno("symlink", dst, errno);
    return Wrapf(e, "failed to create symlink {} -> {}: {}", dst, text, e.message());
  }
  return Ok();
}

// The record names every top-level entry before the first is touched, so that a process ending
// midway still leaves the start-up clean-up a list of what is its own.
Status writeUpdateRecord(const std::string& path, const std::vector<std::string>& names) {
  JsonWriter j;
  j.BeginObject().Key("entries").BeginArray();
  for (const std::string& n : names) j.String(n);
  j.EndArray().EndObject();
  const std::string text = std::move(j).Finish();
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return Error::FromErrno("open", path, errno);
  // write may take fewer bytes than offered, so the loop goes on from `done`; an interrupted call
  // is simply repeated.
  for (size_t done = 0; done < text.size();) {
    const ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("write", path, errno);
    }
    done += static_cast<size_t>(w);
  }
  // The record's contents have to be on disk before DeployFiles swaps the first entry, or a crash
  // could leave swapped entries with no list of them.
  if (::fsync(fd.get()) != 0) return Error::FromErrno("sync", path, errno);
  if (const int err = fd.Close(); err != 0) return Error::FromErrno("close", path, err);
  return Ok();
}

// Swaps a folder, a file, or a link recreated as a link, in through NAME.new, keeping the
// previous entry as NAME.old in `done`.
Status DeployEntry(const std::string& src, const std::string& target, Deployment& done) {
  // Both side names lie in the target's own folder, so the renames stay within one directory and
  // need no copying. For "lib" they are "lib.new" and "lib.old"; leftovers under either name are
  // deleted before the copy starts.
  const std::string fresh = target + ".new";
  const std::string backup = target + ".old";
  RemoveAll(fresh);
  RemoveAll(backup);
  auto info = fsops::Lstat(src);
  if (!info.ok()) {
    return Wrapf(info.error(), "failed to get file info for {}: {}", src, info.error().message());
  }
  const bool isDir = S_ISDIR(info->st_mode);
  // The kind comes from lstat, so a link is recreated and not followed. The slow copy is finished
  // before the target is touched, and a failure up to here costs only the NAME.new copy.
  Status copied = isDir                    ? updater::copyDir(src, fresh)
                  : S_ISLNK(info->st_mode) ? CopyLink(src, fresh)
                                           : updater::copyFile(src, fresh, info->st_mode & 0777);
  if (!copied) {
    RemoveAll(fresh);
    if (isDir) {
      return Wrapf(copied.error(), "failed to copy directory {} to {}: {}", src, fresh,
                   copied.error().message());
    }
    return Wrapf(copied.error(), "failed to copy file {} to {}: {}", src, fresh,
                 copied.error().message());
  }
  // Remembered before the rename, because it decides how to undo the swap: with a previous entry
  // the backup moves back, without one the target is only removed.
  const bool existed = Exists(target);
  if (existed) {
    if (Status s = Rename(target, backup); !s) {
      RemoveAll(fresh);
      if (isDir) {
        return Wrapf(s.error(), "failed to rename {} to {}: {}", target, backup,
                     s.error().message());
      }
      return Wrapf(s.error(), "failed to backup {} to {}: {}", target, backup, s.error().message());
    }
  }
  // Between the two renames the target name is briefly absent. If this second one fails, the
  // backup is renamed back, and the error reported is that of the activation.
  if (Status s = Rename(fresh, target); !s) {
    RemoveAll(fresh);
    if (existed) (void)Rename(backup, target);
    if (isDir) {
      return Wrapf(s.error(), "failed to activate new directory {}: {}", target,
                   s.error().message());
    }
    return Wrapf(s.error(), "failed to activate {}: {}", target, s.error().message());
  }
  // Added only after both renames succeeded, so Rollback handles completed swaps and not the entry
  // that failed.
  done.Add({target, backup, existed});
  return Ok();
}

// The release's own folder in the staging folder.
std::string ReleaseSource(const std::string& stagingDir) {
  // Two layouts are accepted. With staging/vuzel/vuzel the outer name is a folder and becomes the
  // source; with staging/vuzel as the program file itself, IsRealDir is false and the staging
  // folder is the source.
  const std::string nested = JoinPath(stagingDir, "vuzel");
  return IsRealDir(nested) ? nested : stagingDir;
}

}  // namespace

namespace updater {

Status copyFile(const std::string& src, const std::string& dst, mode_t perm) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Error::FromErrno("open", src, errno);
  // The process umask applies to `perm` when the file is created; an existing file is truncated
  // and keeps its mode.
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
  // Closed by hand because an error from close would be lost in the destructor.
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
    // Sockets, pipes and devices match no branch below, so they are left out of the copy without
    // an error.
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

// Goes on past a backup that cannot be removed, so one stubborn entry does not keep the others on
// disk. Entries that had no predecessor have no backup to delete.
void Deployment::Commit() {
  bool allGone = true;
  for (const Entry& e : entries_) {
    if (!e.hadPrevious) continue;
    std::error_code ec;
    std::filesystem::remove_all(e.backup, ec);
    if (ec) allGone = false;
  }
  if (allGone && !record_.empty()) (void)::unlink(record_.c_str());
  entries_.clear();
  record_.clear();
}

// Every entry is tried even after a failure, and the first error is the one returned. If entries
// A, B and C were swapped and B cannot be restored, C and A are still put back and the record
// stays.
Status Deployment::Rollback() {
  std::optional<Error> first;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    std::error_code ec;
    std::filesystem::remove_all(it->target, ec);
    Status s = ec ? Status(Error::FromErrno("remove", it->target, ec.value())) : Ok();
    // The backup moves back only once the target is gone, as rename cannot put a folder over a
    // non-empty one.
    if (s && it->hadPrevious) s = Rename(it->backup, it->target);
    if (!s && !first) first = s.error();
  }
  // A failed restore keeps the record: the next start puts back what it can.
  if (!first && !record_.empty()) (void)::unlink(record_.c_str());
  // An empty list and path turn a further Commit or Rollback into a no-op.
  entries_.clear();
  record_.clear();
  if (first) return *first;
  return Ok();
}

Status checkReleaseProgram(const std::string& stagingDir) {
  // ReleaseSource is the same choice DeployFiles makes, so the program checked is the one that
  // would be deployed.
  const std::string program = JoinPath(ReleaseSource(stagingDir), std::string(kReleaseProgramName));
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0) {
    return Errorf("the update package has no program {}", kReleaseProgramName);
  }
  if (S_ISLNK(st.st_mode)) {
    return Errorf("the program {} in the update package is a symbolic link", kReleaseProgramName);
  }
  if (!S_ISREG(st.st_mode)) {
    return Errorf("the program {} in the update package is not a regular file",
                  kReleaseProgramName);
  }
  // Only the owner's bit counts: mode 0755 passes, while 0644 and 0655 are refused.
  if ((st.st_mode & S_IXUSR) == 0) {
    return Errorf("the program {} in the update package is not executable (mode {:04o})",
                  kReleaseProgramName, st.st_mode & 07777);
  }
  return Ok();
}

Result<Deployment> DeployFiles(const std::string& stagingDir, const std::string& installDir) {
  // Decided before anything is created, so a bundle gets neither an install folder made for it nor
  // a record file.
  if (HasSuffix(installDir, ".app")) return deployAppBundle(stagingDir, installDir);
  const std::string source = ReleaseSource(stagingDir);
  if (Status s = fsops::MkdirAll(installDir, 0755); !s) {
    return Wrapf(s.error(), "failed to create target directory {}: {}", installDir,
                 s.error().message());
  }
  auto names = ListNames(source);
  if (!names.ok()) {
    return Wrapf(names.error(), "failed to read source directory {}: {}", source,
                 names.error().message());
  }
  std::vector<std::string> recorded;
  for (const std::string& name : *names) {
    // A name the record cannot carry exactly is left out of it; its leftovers then stay.
    if (IsValidUtf8(name)) recorded.push_back(name);
  }
  const std::string record = JoinPath(installDir, std::string(kUpdateRecordName));
  if (Status s = writeUpdateRecord(record, recorded); !s) {
    (void)::unlink(record.c_str());
    return Wrapf(s.error(), "failed to write update record {}: {}", record, s.error().message());
  }
  // Carries the record path from here on, so Commit or Rollback can delete the record when its
  // work is complete.
  Deployment done(record);
  for (const std::string& name : *names) {
    const std::string from = JoinPath(source, name);
    auto info = fsops::Lstat(from);
    Status s = Ok();
    if (!info.ok()) {
      s = Wrapf(info.error(), "failed to get file info for {}: {}", from, info.error().message());
    } else if (S_ISDIR(info->st_mode) || S_ISREG(info->st_mode) || S_ISLNK(info->st_mode)) {
      s = DeployEntry(from, JoinPath(installDir, name), done);
    }
    if (!s) {
      // A half-deployed release is neither version; the install stays as it was.
      (void)done.Rollback();
      return s.error();
    }
  }
  return done;
}

Result<Deployment> deployAppBundle(const std::string& stagingDir, const std::string& bundlePath) {
  // For "/opt/Foo.app" the name is "Foo.app", the copy is staged at "/opt/.Foo.app.staging" and
  // the backup is "/opt/.Foo.app.old". All three share a parent, so the swap is again two renames.
  const std::string name(PathBase(bundlePath));
  std::string source = JoinPath(stagingDir, name);
  if (!IsRealDir(source)) {
    source.clear();
    // An unreadable staging folder leaves `source` empty and ends in the same not-found error as a
    // folder without a bundle.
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
  const bool existed = Exists(bundlePath);
  if (existed) {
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
  // Built without a record path, so Commit and Rollback have no record to delete for a bundle.
  Deployment done;
  done.Add({bundlePath, backup, existed});
  return done;
}

}  // namespace vuzel
