/*
 * Moves the results of a download from a job's hidden working directory to the target folder, and
 * lists what a folder holds. A job creates its directory with makeJobTempDir, lets the tool write
 * there, calls collectDownloadedFiles and then removeJobTempDir; removal must come last because it
 * deletes whatever was not moved. Placing that directory inside the target folder keeps both on
 * one file system, which rename needs. Both listing functions read through readDirSorted, so files
 * are handled in name order.
 */
#include "downloads/downloaded_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "base/path.h"
#include "base/remove_tree.h"
#include "base/strings.h"

namespace vuzel {

namespace {

// A folder with this many "name (n)" files is not a place to look further.
constexpr int kMaxUniqueTries = 10000;

// Job directories start with a dot too, so this test also hides them from a scan of the target
// folder.
bool isUnfinishedOrHidden(std::string_view name) {
  return HasPrefix(name, ".") || HasSuffix(name, ".part") || HasSuffix(name, ".ytdl");
}

struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isRegular = false;
};

// An entry whose stat fails stays in the list with both flags false: collectDownloadedFiles still
// tries to move it, while listTargetMediaFiles leaves it out.
Result<std::vector<DirEntry>> readDirSorted(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return Error::FromErrno("open", dir, errno);
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared here and again after each entry, since a failed fstatat would otherwise look like a
  // read error.
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name};
    struct stat st {};
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.isDir = S_ISDIR(st.st_mode);
      entry.isRegular = S_ISREG(st.st_mode);
    }
    out.push_back(std::move(entry));
    errno = 0;
  }
  if (errno != 0) return Error::FromErrno("readdirent", dir, errno);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Renames without replacing: EEXIST when the name was taken meanwhile.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the existence check before is all we have.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<std::string> makeJobTempDir(const std::string& dir) {
  std::string pattern = JoinPath(dir, std::string(kJobTempPattern) + "XXXXXX");
  // mkdtemp overwrites the six X characters in place, so afterwards the pattern holds the real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) return Error::FromErrno("mkdirtemp", pattern, errno);
  return pattern;
}

void removeJobTempDir(const std::string& dir) {
  if (Status s = RemoveTree(dir); !s) {
    Logf("一時作業ディレクトリ削除エラー ({}): {}", dir, s.error().message());
  }
}

Result<std::string> moveFileUnique(const std::string& source, const std::string& dir,
                                   const std::string& name) {
  // The number goes before the last dot of the base name: "a.tar.gz" becomes "a.tar (1).gz". A
  // name without a dot gets the number at its end.
  const std::string_view base = PathBase(name);
  const size_t dot = base.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : std::string(base.substr(dot));
  const std::string stem = name.substr(0, name.size() - ext.size());
  for (int counter = 0; counter <= kMaxUniqueTries; ++counter) {
    const std::string candidateName =
        counter == 0 ? name : fmt::format("{} ({}){}", stem, counter, ext);
    const std::string candidate = JoinPath(dir, candidateName);
    struct stat st {};
    // lstat does not follow links, so a dangling symlink counts as a taken name.
    if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) continue;
    const int err = renameNoReplace(source, candidate);
    // Another process can take the name between the check and the rename; the next number is tried
    // then.
    if (err == EEXIST) continue;
    if (err != 0) return Error::FromErrno("rename", source, err);
    return std::string(PathBase(candidate));
  }
  return Errorf("空いているファイル名が見つかりません: {}", name);
}

CollectedFiles collectDownloadedFiles(const std::string& tempDir, const std::string& target) {
  CollectedFiles out;
  Result<std::vector<DirEntry>> entries = readDirSorted(tempDir);
  if (!entries.ok()) {
    out.error = Wrapf(entries.error(), "ダウンロード結果の読み取りに失敗しました: {}",
                      entries.error().message());
    return out;
  }
  for (const DirEntry& e : *entries) {
    if (e.isDir || isUnfinishedOrHidden(e.name)) continue;
    Result<std::string> moved = moveFileUnique(JoinPath(tempDir, e.name), target, e.name);
    if (!moved.ok()) {
      out.error = Wrapf(moved.error(), "ダウンロード済みファイルの移動に失敗しました ({}): {}",
                        e.name, moved.error().message());
      // Stops at the first failure. Files moved earlier stay in the target folder and in the
      // returned names.
      return out;
    }
    out.names.push_back(*moved);
  }
  return out;
}

std::vector<std::string> listTargetMediaFiles(const std::string& dir, bool audioOnly) {
  std::vector<std::string> out;
  Result<std::vector<DirEntry>> entries = readDirSorted(dir);
  if (!entries.ok()) return out;
  for (const DirEntry& e : *entries) {
    if (!e.isRegular || isUnfinishedOrHidden(e.name)) continue;
    const size_t dot = e.name.rfind('.');
    const bool mp3 =
        dot != std::string::npos && EqualFoldASCII(std::string_view(e.name).substr(dot), ".mp3");
    // The two sides must agree: "Song.MP3" is listed for audio, "clip.mp4" or a name without a dot
    // for video.
    if (mp3 == audioOnly) out.push_back(e.name);
  }
  return out;
}

bool isVideoIDInFiles(const std::vector<std::string>& names, std::string_view id) {
  // An empty id would search for "[]". The brackets in the needle keep id "abc" from matching
  // "[abcd]".
  if (id.empty()) return false;
  const std::string needle = fmt::format("[{}]", id);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n.find(needle) != std::string::npos; });
}

}  // namespace vuzel
