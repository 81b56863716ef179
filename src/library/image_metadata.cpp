// GetImageMetadata: file facts, then the header for the dimensions, then the container reader the
// extension names. Only the two file failures are reported; everything inside the file that
// cannot be read is passed over.
#include "media/metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/size_text.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "library/service.h"

namespace vuzel {

namespace {

// The extension after the last "." that follows the last "/" or "\", lower-cased, without the dot.
std::string extensionOf(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return ToLowerASCII(path.substr(dot + 1));
}

std::string localTimeText(const struct timespec& ts) {
  const std::time_t secs = ts.tv_sec;
  std::tm tm{};
  if (::localtime_r(&secs, &tm) == nullptr) return {};
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

Result<ImageMetadataResult> Service::GetImageMetadata(std::string_view relPath) const {
  Result<std::string> fullPath = resolveImageFullPath(relPath);
  if (!fullPath.ok()) return fullPath.error();
  const std::string& path = *fullPath;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const Error cause = Error::FromErrno("stat", path, errno);
    return Wrapf(cause, "画像ファイル情報取得エラー: {}", cause.message());
  }

  ImageMetadataResult result;
  BasicMetadata& basic = result.Basic;
  const size_t slash = path.rfind('/');
  basic.FileName = slash == std::string::npos ? path : path.substr(slash + 1);
  basic.RelPath = std::string(relPath);
  basic.FileSize = static_cast<int64_t>(st.st_size);
  basic.FileSizeStr = formatFileSize(basic.FileSize);
  basic.Format = extensionOf(path);
  basic.ModTime = localTimeText(st.st_mtim);

  // Non-blocking, so a file swapped for a FIFO after the checks cannot hold the request.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const Error cause = Error::FromErrno("open", path, errno);
    return Wrapf(cause, "ファイルオープンエラー: {}", cause.message());
  }
  const UniqueFd closer(fd);
  struct stat opened {};
  const uint64_t size = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
                            ? static_cast<uint64_t>(opened.st_size)
                            : 0;
  FdReader reader(fd, size);

  if (std::optional<ImageHeader> header = readImageHeader(reader)) {
    basic.Width = header->Width;
    basic.Height = header->Height;
  }
  reader.Seek(0);

  const std::string& ext = basic.Format;
  if (ext == "jpg" || ext == "jpeg") {
    parseJPEGMetadata(reader, result);
  } else if (ext == "png") {
    parsePNGMetadata(reader, result);
  } else if (ext == "webp") {
    parseWebPMetadata(reader, result);
  }
  return result;
}

}  // namespace vuzel
