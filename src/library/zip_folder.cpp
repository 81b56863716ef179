// A folder below the root written as a ZIP archive while it is walked: nothing goes to disk and
// memory stays bounded whatever the folder's size.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/folder_chain.h"
#include "base/log.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "library/service.h"

namespace vuzel {

namespace {

// The archive leaves in pieces of this size (the smallest write buffer allowed is 4096 bytes;
// larger pieces cost less per write on a socket).
constexpr int kBlockBytes = 64 * 1024;
constexpr size_t kCopyBuffer = 256 * 1024;
// A ZIP header holds a name's length in 16 bits; a longer name cannot be written at all.
constexpr size_t kMaxEntryName = 0xFFFF;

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

// The thread's character set while libarchive writes a header: the writer marks a name as UTF-8
// (general purpose bit 11) exactly when the set is UTF-8, so each entry gets the mark only when
// its bytes really are UTF-8, and a name in another encoding (Shift-JIS, say) goes out as its
// bytes without a claim that would make readers refuse the archive.
class HeaderCharset {
 public:
  explicit HeaderCharset(bool utf8) {
    static const locale_t kUtf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
    static const locale_t kBytes = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const locale_t want = utf8 ? kUtf8 : kBytes;
    if (want != locale_t{}) old_ = ::uselocale(want);
  }
  ~HeaderCharset() {
    if (old_ != locale_t{}) ::uselocale(old_);
  }
  HeaderCharset(const HeaderCharset&) = delete;
  HeaderCharset& operator=(const HeaderCharset&) = delete;

 private:
  locale_t old_{};
};

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class ZipWalker {
 public:
  ZipWalker(archive* a, SinkContext& sink) : a_(a), sink_(sink) {}

  Status Directory(const std::string& entryName) {
    EntryPtr e(archive_entry_new());
    const std::string name = entryName + "/";
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFDIR);
    archive_entry_set_perm(e.get(), 0755);
    archive_entry_set_size(e.get(), 0);
    return Header(e.get(), name);
  }

  // Walks the open folder `top` (whose path is `path`) below the entry name `name`. The walk
  // keeps its own stack, so a tree of any depth costs heap, not thread stack, and one descriptor.
  Status Walk(UniqueFd top, std::string path, std::string name) {
    FolderChain chain(std::move(top));
    struct Frame {
      std::vector<FolderEntry> entries;  // sorted by name
      size_t next = 0;
      size_t pathSize = 0;  // sizes of the path and the entry name of the folder above
      size_t nameSize = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](size_t pathSize, size_t nameSize) -> Status {
      Result<std::vector<FolderEntry>> entries = chain.List(path);
      if (!entries.ok()) return entries.error();
      std::sort(entries->begin(), entries->end(),
                [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
      stack.push_back(Frame{std::move(entries).value(), 0, pathSize, nameSize});
      return Ok();
    };
    if (Status s = enter(0, 0); !s) return s;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.entries.size()) {
        const size_t pathSize = frame.pathSize, nameSize = frame.nameSize;
        stack.pop_back();
        if (stack.empty()) break;
        path.resize(pathSize);
        name.resize(nameSize);
        if (int err = chain.Leave(); err != 0) return Error::FromErrno("open", path, err);
        continue;
      }
      FolderEntry& e = frame.entries[frame.next++];
      const std::string childPath = JoinPath(path, e.name);
      const std::string childName = name + "/" + e.name;
      const bool folder = EntryType(chain.fd(), e) == DT_DIR;
      // Everything below a folder has a longer name still, so the whole subtree is left out.
      if (childName.size() + (folder ? 1 : 0) > kMaxEntryName) {
        Logf("ZIP: 名前が長すぎるため省きました: {}…", Utf8Prefix(childPath, 200));
        continue;
      }
      if (!folder) {
        if (Status s = File(chain.fd(), e.name, childPath, childName); !s) return s;
        continue;
      }
      if (Status s = Directory(childName); !s) return s;
      if (int err = chain.Enter(e.name); err != 0) return Error::FromErrno("open", childPath, err);
      const size_t pathSize = path.size(), nameSize = name.size();
      path = childPath;
      name = childName;
      if (Status s = enter(pathSize, nameSize); !s) return s;  // invalidates `frame` and `e`
    }
    return Ok();
  }

 private:
  Status Header(archive_entry* e, const std::string& entryName) {
    const HeaderCharset charset(!IsAscii(entryName) && IsValidUtf8(entryName));
    if (archive_write_header(a_, e) < ARCHIVE_WARN) return Failure(entryName);
    return Ok();
  }

  Error Failure(const std::string& what) {
    if (sink_.err) return *sink_.err;
    const char* msg = archive_error_string(a_);
    return Errorf("zip {}: {}", what, msg != nullptr ? msg : "write failed");
  }

  // A link to a file is stored with the file's content; pipes, devices, sockets and links to
  // folders have no content to store, and links to nothing or in a loop none to reach: all are
  // left out, and the walk goes on.
  Status File(int dirFd, const std::string& name, const std::string& path,
              const std::string& entryName) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
      const int err = errno;
      if (err == ENOENT || err == ENXIO || err == ELOOP || err == ENOTDIR || err == ENAMETOOLONG) {
        Logf("ZIP: 開けないため省きました: {}: {}", Utf8Prefix(path, 1024),
             Error::FromErrno(err).message());
        return Ok();
      }
      return Error::FromErrno("open", path, err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return Ok();
    EntryPtr e(archive_entry_new());
    archive_entry_set_pathname(e.get(), entryName.c_str());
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
  if (HasNulByte(*target)) return Error::FromErrno("open", *target, EINVAL);
  UniqueFd dir(::open(target->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error::FromErrno("open", *target, errno);

  SinkContext sink{&out, std::nullopt};
  ArchivePtr a(archive_write_new());
  if (!a) return Error("zip: out of memory");
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(a.get(), "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a.get(), kBlockBytes) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &sink, nullptr, WriteToSink, nullptr, nullptr) != ARCHIVE_OK) {
    const char* msg = archive_error_string(a.get());
    return Errorf("zip: {}", msg != nullptr ? msg : "cannot start the archive");
  }

  ZipWalker walker(a.get(), sink);
  const std::string top = std::string(PathBase(cleaned));
  Status walked = walker.Directory(top);
  if (walked) walked = walker.Walk(std::move(dir), *target, top);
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
