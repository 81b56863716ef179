// A folder below the root written as a ZIP archive while it is walked: nothing goes to disk and
// memory stays bounded whatever the folder's size.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "images/dir_reader.h"
#include "images/service.h"
#include "util/fs_ops.h"
#include "util/path.h"
#include "util/unique_fd.h"

namespace vuzel {

namespace {

// The archive leaves in pieces of this size (the smallest write buffer allowed is 4096 bytes;
// larger pieces cost less per write on a socket).
constexpr int kBlockBytes = 64 * 1024;
constexpr size_t kCopyBuffer = 256 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

struct SinkContext {
  const ByteSink* sink;
  std::optional<Error> err;
};

la_ssize_t WriteToSink(archive*, void* ctx, const void* buf, size_t n) {
  auto* c = static_cast<SinkContext*>(ctx);
  Status s = (*c->sink)(std::string_view(static_cast<const char*>(buf), n));
  if (!s) {
    if (!c->err) c->err = s.error();
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

class ZipWalker {
 public:
  ZipWalker(archive* a, SinkContext& sink) : a_(a), sink_(sink) {}

  Status Directory(const std::string& entryName) {
    EntryPtr e(archive_entry_new());
    archive_entry_set_pathname_utf8(e.get(), (entryName + "/").c_str());
    archive_entry_set_filetype(e.get(), AE_IFDIR);
    archive_entry_set_perm(e.get(), 0755);
    archive_entry_set_size(e.get(), 0);
    return Header(e.get(), entryName);
  }

  // Walks the open folder `dir` (whose path is `path`) below the entry name `prefix`.
  Status Walk(DIR* dir, const std::string& path, const std::string& prefix) {
    Result<std::vector<DirEntry>> entries = ReadSortedEntries(dir, path);
    if (!entries.ok()) return entries.error();
    for (DirEntry& e : *entries) {
      const std::string childPath = JoinPath(path, e.name);
      const std::string childName = prefix + "/" + e.name;
      if (IsDirEntry(dir, e)) {
        if (Status s = Directory(childName); !s) return s;
        Result<DirPtr> sub = OpenSubdir(dir, e.name, childPath);
        if (!sub.ok()) return sub.error();
        if (Status s = Walk(sub->get(), childPath, childName); !s) return s;
      } else if (Status s = File(dir, e.name, childPath, childName); !s) {
        return s;
      }
    }
    return Ok();
  }

 private:
  Status Header(archive_entry* e, const std::string& entryName) {
    if (archive_write_header(a_, e) < ARCHIVE_WARN) return Failure(entryName);
    return Ok();
  }

  Error Failure(const std::string& what) {
    if (sink_.err) return *sink_.err;
    const char* msg = archive_error_string(a_);
    return Errorf("zip {}: {}", what, msg != nullptr ? msg : "write failed");
  }

  // A link to a file is stored with the file's content; pipes, devices, sockets and links to
  // folders or to nothing have no content to store and are left out.
  Status File(DIR* dir, const std::string& name, const std::string& path,
              const std::string& entryName) {
    UniqueFd fd(::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
      if (errno == ENOENT || errno == ENXIO) return Ok();
      return Error::FromErrno("open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return Ok();
    EntryPtr e(archive_entry_new());
    archive_entry_set_pathname_utf8(e.get(), entryName.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), st.st_size);
    if (Status s = Header(e.get(), entryName); !s) return s;
    buf_.resize(kCopyBuffer);
    // Exactly the size announced; a file that grows meanwhile is cut there.
    for (int64_t left = st.st_size; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, buf_.size()));
      ssize_t n = ::read(fd.get(), buf_.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::FromErrno("read", path, errno);
      }
      if (n == 0) break;
      if (archive_write_data(a_, buf_.data(), static_cast<size_t>(n)) < 0) {
        return Failure(entryName);
      }
      left -= n;
    }
    return Ok();
  }

  archive* a_;
  SinkContext& sink_;
  std::vector<char> buf_;
};

}  // namespace

Status Service::ZipFolder(std::string_view relFolder, const ByteSink& out) const {
  const std::string cleaned = CleanPath(relFolder);
  if (cleaned.empty() || cleaned == "." || cleaned == "/") {
    return Error("ルートディレクトリまたは無効なパスは指定できません");
  }
  Result<std::string> target = ResolveSafePath(relFolder, false);
  if (!target.ok()) return target.error();
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) return Error::FromErrno("stat", *target, errno);
  if (!S_ISDIR(st.st_mode)) return Errorf("ディレクトリではありません: {}", relFolder);
  Result<DirPtr> dir = OpenDir(*target);
  if (!dir.ok()) return dir.error();

  SinkContext sink{&out, std::nullopt};
  ArchivePtr a(archive_write_new());
  if (!a) return Error("zip: out of memory");
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(a.get(), "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a.get(), kBlockBytes) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &sink, nullptr, WriteToSink, nullptr, nullptr) != ARCHIVE_OK) {
    const char* msg = archive_error_string(a.get());
    return Errorf("zip: {}", msg != nullptr ? msg : "cannot start the archive");
  }

  ZipWalker walker(a.get(), sink);
  const std::string top = std::string(PathBase(cleaned));
  Status walked = walker.Directory(top);
  if (walked) walked = walker.Walk(dir->get(), *target, top);
  // The central directory goes out even after a failure, so what was written stays readable.
  const int closed = archive_write_close(a.get());
  if (!walked) return walked;
  if (closed != ARCHIVE_OK) {
    if (sink.err) return *sink.err;
    const char* msg = archive_error_string(a.get());
    return Errorf("zip: {}", msg != nullptr ? msg : "cannot finish the archive");
  }
  return Ok();
}

}  // namespace vuzel
