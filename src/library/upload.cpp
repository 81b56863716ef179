// Saving an uploaded file into a folder below the root.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/fs_ops.h"
#include "base/path.h"
#include "base/strings.h"
#include "library/file_category.h"
#include "library/file_ops.h"
#include "library/hidden_temp_file.h"
#include "library/service.h"

namespace vuzel {

namespace {

constexpr size_t kCopyBuffer = 256 * 1024;
// Another upload may take the free name between our choice and the rename; choose again.
constexpr int kMaxNameRaces = 8;

// The last element of a sent name: both "/" and "\" separate (browsers on Windows may send whole
// paths) and a drive prefix goes. Empty when nothing usable is left.
std::string UploadBaseName(std::string_view sent) {
  std::string_view name = TrimSpace(sent);
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) {
    name.remove_prefix(sep + 1);
  }
  // "." and ".." name folders, a NUL byte would cut the name short at the system call, and other
  // control characters make names that cannot be shown or typed.
  if (name == "." || name == ".." || HasControlChar(name)) return {};
  return std::string(name);
}

}  // namespace

Result<UploadResult> Service::saveUploadedStream(std::string_view folder, std::string_view sentName,
                                                 const ByteSource& source, bool imagesOnly) const {
  const std::string name = UploadBaseName(sentName);
  if (name.empty()) return Errorf("無効なファイル名です: {}", sentName);
  const std::string ext = ToLowerASCII(PathExtension(name));
  if (imagesOnly && !IsImageExtension(ext)) return Errorf("対応していない画像形式です: {}", ext);

  Result<std::string> dest = ResolveSafePath(folder, true);
  if (!dest.ok())
    return Wrapf(dest.error(), "保存先ディレクトリが無効です: {}", dest.error().message());
  struct stat st {};
  if (::stat(dest->c_str(), &st) != 0) {
    Error cause = Error::FromErrno("stat", *dest, errno);
    return Wrapf(cause, "保存先ディレクトリが存在しません: {}", cause.message());
  }
  if (!S_ISDIR(st.st_mode)) return Errorf("保存先がディレクトリではありません: {}", folder);

  Result<UniqueDestination> target = GetUniqueDestinationPath(*dest, name);
  if (!target.ok()) return target.error();

  Result<HiddenTempFile> tmp =
      HiddenTempFile::Create(*dest, std::string(PathBase(target->Path)), "upload", 0644);
  if (!tmp.ok()) {
    return Wrapf(tmp.error(), "一時ファイルの作成に失敗しました: {}", tmp.error().message());
  }
  std::vector<char> buf(kCopyBuffer);
  int64_t size = 0;
  for (;;) {
    Result<size_t> n = source(buf.data(), buf.size());
    if (!n.ok()) {
      return Wrapf(n.error(), "ファイルの書き込みに失敗しました: {}", n.error().message());
    }
    if (*n == 0) break;
    if (Status s = tmp->WriteAll(buf.data(), *n); !s) {
      return Wrapf(s.error(), "ファイルの書き込みに失敗しました: {}", s.error().message());
    }
    size += static_cast<int64_t>(*n);
  }
  // On the disk before it carries its final name: a crash must not leave an empty file there.
  Status closed = tmp->Sync();
  if (closed) closed = tmp->Close();
  if (!closed) {
    return Wrapf(closed.error(), "ファイルの保存に失敗しました: {}", closed.error().message());
  }
  // Never over a file that appeared meanwhile: a fresh free name instead.
  for (int attempt = 0;; ++attempt) {
    Status committed = tmp->CommitAs(target->Path, false);
    if (committed) break;
    if (committed.error().sys_errno() != EEXIST || attempt >= kMaxNameRaces) {
      return Wrapf(committed.error(), "ファイルの確定に失敗しました: {}",
                   committed.error().message());
    }
    target = GetUniqueDestinationPath(*dest, name);
    if (!target.ok()) {
      return Wrapf(target.error(), "ファイルの確定に失敗しました: {}", target.error().message());
    }
  }

  UploadResult result{.OriginalName = std::string(sentName),
                      .SavedName = std::string(PathBase(target->Path)),
                      .Size = size,
                      .Renamed = target->Renamed};
  Result<std::string> absRoot = AbsPath(RootDir());
  std::optional<std::string> rel = absRoot.ok() ? RelPath(*absRoot, target->Path) : std::nullopt;
  if (!rel) {
    Error cause = absRoot.ok() ? Error("Rel: can't make path relative") : absRoot.error();
    return Wrapf(cause, "相対パスの計算に失敗しました: {}", cause.message());
  }
  result.RelPath = std::move(*rel);
  return result;
}

}  // namespace vuzel
