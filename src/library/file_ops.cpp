#include "library/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "base/fs_ops.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "library/dir_reader.h"
#include "library/file_category.h"
#include "library/hidden_temp_file.h"
#include "library/service.h"

namespace vuzel {

namespace {

// Queries that fail for another reason than non-existence usually fail the same way for every
// candidate (a folder we may not search, a name too long); give up after this many in a row.
constexpr int kMaxFailedQueries = 64;

constexpr std::string_view kForbiddenNameChars = "/\\:?*\"<>|";

// The extension as the name rules see it: from the last "." to the end, empty without a dot.
std::pair<std::string_view, std::string_view> SplitStemExt(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

enum class Presence { kFree, kTaken, kQueryFailed };

// lstat, so that a dangling link counts as taken: writing through it would land elsewhere.
Presence Query(const std::string& path, int& err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Presence::kTaken;
  err = errno;
  return err == ENOENT ? Presence::kFree : Presence::kQueryFailed;
}

Status CopyBytes(int in, int out, const std::string& source, const std::string& tmpPath) {
  // copy_file_range keeps the bytes in the kernel; file systems that cannot do it get read/write.
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return Ok();
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      break;
    }
    return Error::FromErrno("copy", source, errno);
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("read", source, errno);
    }
    if (n == 0) return Ok();
    for (ssize_t done = 0; done < n;) {
      ssize_t k = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (k < 0) {
        if (errno == EINTR) continue;
        return Error::FromErrno("write", tmpPath, errno);
      }
      done += k;
    }
  }
}

Status CopyFileImpl(const std::string& source, const std::string& destination, bool sync) {
  // O_NONBLOCK: a pipe that carries an image name must not hold the request open.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return Error::FromErrno("open", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Error::FromErrno("stat", source, errno);
  if (!S_ISREG(st.st_mode))
    return Error::FromErrno("open", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (::lseek(in.get(), 0, SEEK_CUR) < 0) return Error::FromErrno("seek", source, errno);
  Result<HiddenTempFile> tmp = HiddenTempFile::Create(
      DirPath(destination), std::string(PathBase(destination)), "copy", st.st_mode & 07777);
  if (!tmp.ok()) return tmp.error();
  if (Status s = CopyBytes(in.get(), tmp->fd(), source, tmp->path()); !s) return s;
  if (sync) {
    if (Status s = tmp->Sync(); !s) return s;
  }
  return tmp->CommitAs(destination);
}

bool IsDenotingRoot(std::string_view cleaned) {
  return cleaned.empty() || cleaned == "." || cleaned == "/";
}

// rename(2) that refuses to replace an existing target, closing the gap between our existence
// test and the rename. File systems without the flag get the plain rename.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return ::rename(from.c_str(), to.c_str());
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

enum class RenameKind { kFolder, kFile };

struct RenameTexts {
  std::string_view missing;
  std::string_view wrongType;
  std::string_view exists;
  std::string_view failed;
};

constexpr RenameTexts kFolderTexts{"変更対象のフォルダが見つかりません: {}",
                                   "ディレクトリではありません: {}",
                                   "変更後の名前「{}」のフォルダまたはファイルが既に存在します",
                                   "フォルダ名の変更に失敗しました: {}"};
constexpr RenameTexts kFileTexts{"変更対象のファイルが見つかりません: {}",
                                 "ファイルではありません: {}",
                                 "変更後の名前「{}」のファイルまたはフォルダが既に存在します",
                                 "ファイル名の変更に失敗しました: {}"};

}  // namespace

Result<UniqueDestination> GetUniqueDestinationPath(std::string_view dir, std::string_view name) {
  // The system calls would see only the part before the NUL: every candidate the same file.
  if (HasNulByte(name)) return Error::Invalid("ファイル名に使用できない文字が含まれています");
  std::string candidate = JoinPath(dir, name);
  int err = 0;
  if (Query(candidate, err) == Presence::kFree)
    return UniqueDestination{std::move(candidate), false};
  const auto [stem, ext] = SplitStemExt(name);
  int failedInRow = 0;
  for (int n = 1; n <= kMaxUniqueCandidates; ++n) {
    candidate = JoinPath(dir, fmt::format("{}_{}{}", stem, n, ext));
    switch (Query(candidate, err)) {
      case Presence::kFree:
        return UniqueDestination{std::move(candidate), true};
      case Presence::kTaken:
        failedInRow = 0;
        break;
      case Presence::kQueryFailed:
        if (++failedInRow >= kMaxFailedQueries) {
          return Wrapf(Error::FromErrno("lstat", candidate, err),
                       "空いているファイル名が見つかりません: {}", name);
        }
        break;
    }
  }
  return Errorf("空いているファイル名が見つかりません ({} 件まで試しました): {}",
                kMaxUniqueCandidates, name);
}

Status copyFile(const std::string& source, const std::string& destination) {
  return CopyFileImpl(source, destination, false);
}

Status moveFile(const std::string& source, const std::string& destination) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return Ok();
  // Only a move across file systems is worth a copy; any other refusal would refuse the removal
  // of the source just the same and leave the file twice.
  if (errno != EXDEV) return Error::FromErrno("rename", source + " " + destination, errno);
  // The source goes away next, so the copy must be on the disk first.
  if (Status s = CopyFileImpl(source, destination, true); !s) return s;
  if (::unlink(source.c_str()) != 0) return Error::FromErrno("remove", source, errno);
  return Ok();
}

bool HasForbiddenNameChar(std::string_view name) {
  return name.find_first_of(kForbiddenNameChars) != std::string_view::npos;
}

bool HasControlChar(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool IsAcceptableName(std::string_view name, NameRules rules) {
  if (name.empty() || HasForbiddenNameChar(name) || HasControlChar(name)) return false;
  if (rules.refuseDotNames && (name == "." || name == "..")) return false;
  if (rules.refuseDoubleDot && name.find("..") != std::string_view::npos) return false;
  return true;
}

Status Service::CreateFolder(std::string_view relPath) const {
  Result<std::string> target = ResolveSafePath(relPath, false);
  if (!target.ok()) return target.error();
  Status made = fsops::MkdirAll(*target, 0755);
  if (!made) return Wrapf(made.error(), "フォルダ作成失敗: {}", made.error().message());
  return Ok();
}

namespace {

// The steps both renames share; `kind` picks the type test, the collision rule and the texts.
Result<std::string> RenameEntry(const Service& svc, std::string_view relPath,
                                std::string_view newNameRaw, RenameKind kind) {
  const RenameTexts& texts = kind == RenameKind::kFolder ? kFolderTexts : kFileTexts;
  const std::string cleaned = CleanPath(relPath);
  if (IsDenotingRoot(cleaned)) {
    return Error::Invalid("ルートディレクトリまたは無効なパスは変更できません");
  }
  if (cleaned.find("..") != std::string::npos) {
    return Error::Invalid(fmt::format("不正なパスです: {}", relPath));
  }
  // A path the root does not contain is the request's fault, here as for the new name.
  Result<std::string> oldAbs = svc.ResolveSafePath(cleaned, false);
  if (!oldAbs.ok()) return Error(oldAbs.error()).WithKind(ErrorKind::kInvalid);

  // The type is judged through a link, as the listing shows it; the identity is the entry's own.
  struct stat oldSt {};
  if (::stat(oldAbs->c_str(), &oldSt) != 0) {
    if (errno == ENOENT) return Error::NotFound(fmt::format(fmt::runtime(texts.missing), relPath));
    return Error::FromErrno("stat", *oldAbs, errno);
  }
  const bool isDir = S_ISDIR(oldSt.st_mode);
  if (::lstat(oldAbs->c_str(), &oldSt) != 0) return Error::FromErrno("lstat", *oldAbs, errno);
  if (kind == RenameKind::kFolder ? !isDir : isDir) {
    return Error::Invalid(fmt::format(fmt::runtime(texts.wrongType), relPath));
  }

  const std::string newName(TrimSpace(newNameRaw));
  const NameRules rules = kind == RenameKind::kFolder ? kFolderRenameRules : kFileNameRules;
  if (!IsAcceptableName(newName, rules)) {
    return Error::Invalid(
        std::string(kind == RenameKind::kFolder ? kBadFolderNameMessage : kBadFileNameMessage));
  }
  const std::string oldName = std::string(PathBase(cleaned));
  if (newName == oldName) return cleaned;

  const std::string parent = DirPath(cleaned);
  const std::string newRel = IsDenotingRoot(parent) ? newName : JoinPath(parent, newName);
  Result<std::string> newAbs = svc.ResolveSafePath(newRel, false);
  if (!newAbs.ok()) return Error(newAbs.error()).WithKind(ErrorKind::kInvalid);

  struct stat newSt {};
  bool caseOnly = false;
  if (::lstat(newAbs->c_str(), &newSt) == 0) {
    caseOnly = kind == RenameKind::kFile && newSt.st_dev == oldSt.st_dev &&
               newSt.st_ino == oldSt.st_ino && EqualFoldASCII(newName, oldName);
    if (!caseOnly) return Error::Conflict(fmt::format(fmt::runtime(texts.exists), newName));
  } else if (errno != ENOENT && kind == RenameKind::kFile) {
    return Error::FromErrno("lstat", *newAbs, errno);
  }

  const int rc =
      caseOnly ? ::rename(oldAbs->c_str(), newAbs->c_str()) : RenameNoReplace(*oldAbs, *newAbs);
  if (rc != 0) {
    const int err = errno;
    if (err == EEXIST) return Error::Conflict(fmt::format(fmt::runtime(texts.exists), newName));
    Error cause = Error::FromErrno("rename", *oldAbs + " " + *newAbs, err);
    return Wrapf(cause, fmt::runtime(texts.failed), cause.message());
  }
  return newRel;
}

}  // namespace

Result<std::string> Service::RenameFolder(std::string_view relPath,
                                          std::string_view newName) const {
  return RenameEntry(*this, relPath, newName, RenameKind::kFolder);
}

Result<std::string> Service::RenameFile(std::string_view relPath, std::string_view newName) const {
  return RenameEntry(*this, relPath, newName, RenameKind::kFile);
}

namespace {

// One side of a transfer ("移動元" or "移動先") below its root; a path the root refuses is the
// request's fault.
Result<std::string> transferFolder(const Service& svc, std::string_view folder,
                                   std::string_view side) {
  Result<std::string> abs = svc.ResolveSafePath(folder, true);
  if (!abs.ok()) {
    return Wrapf(abs.error(), "{}パスエラー: {}", side, abs.error().message())
        .WithKind(ErrorKind::kInvalid);
  }
  return abs;
}

Status requireDirectory(const std::string& abs, std::string_view side) {
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) {
    const int err = errno;
    Error cause = Error::FromErrno("stat", abs, err);
    Error missing = Wrapf(cause, "{}ディレクトリが存在しません: {}", side, cause.message());
    return err == ENOENT ? std::move(missing).WithKind(ErrorKind::kNotFound) : missing;
  }
  if (!S_ISDIR(st.st_mode))
    return Error::Invalid(fmt::format("{}がディレクトリではありません", side));
  return Ok();
}

}  // namespace

TransferOutcome Service::TransferImages(std::string_view srcFolder, const Service& dest,
                                        std::string_view destFolder, std::string_view mode) const {
  TransferOutcome out;
  Result<std::string> srcAbs = transferFolder(*this, srcFolder, "移動元");
  if (!srcAbs.ok()) {
    out.Err = srcAbs.error();
    return out;
  }
  Result<std::string> destAbs = transferFolder(dest, destFolder, "移動先");
  if (!destAbs.ok()) {
    out.Err = destAbs.error();
    return out;
  }
  if (*srcAbs == *destAbs) {
    out.Err = Error::Invalid("移動元と移動先が同じディレクトリです");
    return out;
  }
  for (const auto& [abs, side] : {std::pair{*srcAbs, "移動元"}, std::pair{*destAbs, "移動先"}}) {
    if (Status s = requireDirectory(abs, side); !s) {
      out.Err = s;
      return out;
    }
  }

  Result<DirPtr> dir = OpenDir(*srcAbs);
  Result<std::vector<DirEntry>> entries = dir.ok() ? ReadSortedEntries(dir->get(), *srcAbs)
                                                   : Result<std::vector<DirEntry>>(dir.error());
  if (!entries.ok()) {
    out.Err =
        Wrapf(entries.error(), "移動元ディレクトリの読み込み失敗: {}", entries.error().message());
    return out;
  }
  const bool move = mode == "move";
  for (DirEntry& e : *entries) {
    if (IsDirEntry(dir->get(), e)) continue;
    if (!IsImageExtension(ToLowerASCII(PathExtension(e.name)))) continue;
    Result<UniqueDestination> target = GetUniqueDestinationPath(*destAbs, e.name);
    Status done = target.ok() ? (move ? moveFile(JoinPath(*srcAbs, e.name), target->Path)
                                      : copyFile(JoinPath(*srcAbs, e.name), target->Path))
                              : Status(target.error());
    if (!done) {
      out.Err = move ? Wrapf(done.error(), "ファイルの移動に失敗しました ({}): {}", e.name,
                             done.error().message())
                     : Wrapf(done.error(), "ファイルのコピーに失敗しました ({}): {}", e.name,
                             done.error().message());
      return out;
    }
    ++out.Transferred;
    if (target->Renamed) ++out.Renamed;
  }
  return out;
}

}  // namespace vuzel
