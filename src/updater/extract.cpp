/*
 * Unpacks a zip or gzip-compressed tar file into a destination folder through libarchive.
 * ExtractZip and ExtractTarGz open the file and set up the one accepted format, then both hand the
 * reader to Extractor, whose Run loop passes entry after entry to Entry. Each name is checked
 * twice: as text, for leaving the destination, and on disk by mkdirBelow, for passing through a
 * link. The first error ends the run and leaves what was already unpacked in place, so clearing
 * the destination is up to the caller.
 */
#include "updater/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/fs_ops.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace vuzel {

namespace {

enum class Kind { kZip, kTar };

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// The library's own text wins; the error number is used only when there is no text.
Error ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  const int err = archive_errno(a);
  std::string message = text != nullptr ? text : "unknown archive error";
  if (err > 0 && text == nullptr) return Error::FromErrno(err);
  return Error(std::move(message));
}

Error Wrapped(const Error& cause, std::string_view prefix, std::string_view what) {
  return Wrapf(cause, "{} {}: {}", prefix, what, cause.message());
}

// A path element on the way to an entry was a symbolic link: refused like an escaping name.
constexpr ErrorKind kThroughLink = ErrorKind::kForbidden;

// Creates destination/rel with its missing parents (0755). Every element below the destination
// must be a real directory, so nothing later is written through a link an entry planted.
Status mkdirBelow(const std::string& destination, std::string_view rel) {
  // Walks down one element at a time, as mkdir makes no parents: for "a/b" it handles
  // destination/a, then destination/a/b. An empty `rel` has no elements, so nothing is checked or
  // created.
  std::string path = destination;
  for (const std::string& element : Split(rel, "/")) {
    if (element.empty()) continue;
    path += "/" + element;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return Error("symbolic link in path", kThroughLink);
      if (!S_ISDIR(st.st_mode)) return Error::FromErrno("mkdir", path, ENOTDIR);
      continue;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::FromErrno("mkdir", path, errno);
    }
  }
  return Ok();
}

// Reduces the stored mode to a plain one and drops set-id and sticky bits. Any execute bit gives
// 0755, so 0700 and 0010 both become 0755; 0600 stays as it is, and 0 becomes 0644.
mode_t FileMode(archive_entry* entry) {
  const mode_t perm = archive_entry_perm(entry) & 0777;
  if (perm & 0111) return 0755;
  return perm != 0 ? perm : 0644;
}

// Borrows the archive handle, so the reader and its descriptor must outlive Run. An archive is
// read forward once, which makes an object good for a single run.
class Extractor {
 public:
  Extractor(archive* a, Kind kind, std::string destination, const ExtractLimits& limits)
      : a_(a), kind_(kind), destination_(CleanPath(destination)), limits_(limits) {}

  Status Run() {
    if (Status s = fsops::MkdirAll(destination_, 0755); !s) {
      return Wrapped(s.error(), "failed to create directory", destination_);
    }
    for (int64_t count = 1;; ++count) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(a_, &entry);
      if (rc == ARCHIVE_EOF) return Ok();
      // Warnings still deliver a usable entry and are let through; only codes below ARCHIVE_WARN
      // stop the run.
      if (rc < ARCHIVE_WARN) {
        Error e = ArchiveError(a_);
        return kind_ == Kind::kZip ? Wrapf(e, "failed to open zip archive: {}", e.message())
                                   : Wrapf(e, "error reading tar archive: {}", e.message());
      }
      // Skipped entries count too. With maxEntries 3, an archive of three entries reaches its end
      // normally, and a fourth header gives the error.
      if (count > limits_.maxEntries) {
        return Errorf("archive has more than {} entries", limits_.maxEntries);
      }
      if (Status s = Entry(entry); !s) return s;
    }
  }

 private:
  Error Illegal(std::string_view name) const {
    return kind_ == Kind::kZip ? Errorf("illegal file path in zip archive: {}", name)
                               : Errorf("illegal file path in archive: {}", name);
  }

  Status Entry(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) return Illegal("");
    const std::string name = raw;
    // Resource-fork files of another platform.
    if (HasPrefix(PathBase(name), "._")) return Ok();
    const std::string target = CleanPath(JoinPath(destination_, name));
    // The trailing slash keeps a sibling folder from passing as the destination. With "/tmp/s",
    // the name "../s2/x" cleans to "/tmp/s2/x", which begins with "/tmp/s" but not with "/tmp/s/",
    // and is refused.
    const std::string prefix = destination_ == "/" ? "/" : destination_ + "/";
    if (target != destination_ && !HasPrefix(target, prefix)) return Illegal(name);
    const std::string rel = target == destination_ ? "" : target.substr(prefix.size());
    // For "a/b/c" the parent is "a/b"; for a plain "c" it is empty, as the destination already
    // exists.
    const std::string parent_rel = rel.find('/') == std::string::npos ? "" : DirPath(rel);

    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      if (Status s = mkdirBelow(destination_, rel); !s) {
        if (s.error().kind() == kThroughLink) return Illegal(name);
        return Wrapped(s.error(), "failed to create directory", target);
      }
      return Ok();
    }
    // Hard links could point anywhere in the tree; they are not part of a release.
    if (archive_entry_hardlink(entry) != nullptr) return Ok();
    if (type == AE_IFLNK) {
      // Links are recreated from tar archives only; in a zip they are skipped without an error.
      if (kind_ == Kind::kZip) return Ok();
      return Symlink(entry, name, target, parent_rel);
    }
    if (type != AE_IFREG) return Ok();
    return File(entry, name, target, parent_rel);
  }

  Status File(archive_entry* entry, const std::string& name, const std::string& target,
              const std::string& parent_rel) {
    // If an earlier entry made "a" a link, an entry "a/x" stops here, before anything is opened
    // behind that link.
    if (Status s = mkdirBelow(destination_, parent_rel); !s) {
      if (s.error().kind() == kThroughLink) return Illegal(name);
      return Wrapped(s.error(), "failed to create parent directory for", target);
    }
    // A link planted by an earlier entry is replaced, never written through.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(target.c_str());
    // O_NOFOLLOW makes open fail if the last element is still a link. A repeated name truncates
    // the earlier file, which keeps its first mode, since the mode argument only matters on
    // creation.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       FileMode(entry)));
    if (!fd.valid()) {
      return Wrapped(Error::FromErrno("open", target, errno), "failed to create file", target);
    }
    std::array<char, 64 * 1024> buf;
    for (;;) {
      const la_ssize_t n = archive_read_data(a_, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) return Wrapped(ArchiveError(a_), "failed to extract file", target);
      // The total runs over all files of the archive and counts bytes really unpacked, not sizes
      // stated in headers. With a limit of 100, files of 60 and 50 bytes fail in the second,
      // before its excess is written.
      unpacked_ += n;
      if (unpacked_ > limits_.maxBytes) {
        return Errorf("archive unpacks to more than {} bytes", limits_.maxBytes);
      }
      for (la_ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(fd.get(), buf.data() + done, static_cast<size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return Wrapped(Error::FromErrno("write", target, errno), "failed to extract file",
                         target);
        }
        done += w;
      }
    }
    // Closed explicitly so that a late write error is reported and not lost in the destructor.
    if (const int err = fd.Close(); err != 0) {
      return Wrapped(Error::FromErrno("close", target, err), "failed to close file", target);
    }
    return Ok();
  }

  Status Symlink(archive_entry* entry, const std::string& name, const std::string& target,
                 const std::string& parent_rel) {
    if (Status s = mkdirBelow(destination_, parent_rel); !s) {
      if (s.error().kind() == kThroughLink) return Illegal(name);
      return Wrapped(s.error(), "failed to create parent dir for symlink", target);
    }
    const char* link = archive_entry_symlink(entry);
    ::unlink(target.c_str());
    ::rmdir(target.c_str());
    // unlink clears a file or link of this name and rmdir an empty folder. A folder with contents
    // survives both, and symlink then fails with EEXIST.
    if (link == nullptr || ::symlink(link, target.c_str()) != 0) {
      const int err = link == nullptr ? EINVAL : errno;
      return Wrapped(Error::FromErrno("symlink", target, err), "failed to create symlink", target);
    }
    return Ok();
  }

  archive* a_;
  Kind kind_;
  std::string destination_;
  ExtractLimits limits_;
  int64_t unpacked_ = 0;
};

// A folder can be opened for reading without an error, so it is recognised here and reported as
// EISDIR before the library sees it.
Result<UniqueFd> OpenArchiveFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::FromErrno("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return Error::FromErrno("read", path, EISDIR);
  return fd;
}

constexpr size_t kReadBlock = 64 * 1024;

}  // namespace

Status ExtractZip(const std::string& archivePath, const std::string& destination,
                  const ExtractLimits& limits) {
  auto fail = [](const Error& e) {
    return Wrapf(e, "failed to open zip archive: {}", e.message());
  };
  auto fd = OpenArchiveFile(archivePath);
  if (!fd.ok()) return fail(fd.error());
  // Declared after `fd`, so the reader is freed before the descriptor closes; archive_read_open_fd
  // leaves closing it to its caller.
  ArchiveReader a(archive_read_new());
  if (!a) return fail(Error("out of memory"));
  if (archive_read_support_format_zip(a.get()) != ARCHIVE_OK ||
      archive_read_open_fd(a.get(), fd->get(), kReadBlock) != ARCHIVE_OK) {
    return fail(ArchiveError(a.get()));
  }
  return Extractor(a.get(), Kind::kZip, destination, limits).Run();
}

Status ExtractTarGz(const std::string& archivePath, const std::string& destination,
                    const ExtractLimits& limits) {
  auto fd = OpenArchiveFile(archivePath);
  if (!fd.ok()) return Wrapf(fd.error(), "failed to open archive: {}", fd.error().message());
  // Only gzip is accepted around the tar stream.
  unsigned char magic[2] = {0, 0};
  // pread does not move the file position, so the library still starts at the first byte.
  const ssize_t n = ::pread(fd->get(), magic, sizeof magic, 0);
  if (n < 0) {
    Error e = Error::FromErrno("read", archivePath, errno);
    return Wrapf(e, "failed to create gzip reader: {}", e.message());
  }
  if (n == 0) return Errorf("failed to create gzip reader: EOF");
  if (n < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return Errorf("failed to create gzip reader: gzip: invalid header");
  }
  ArchiveReader a(archive_read_new());
  if (!a) return Errorf("failed to open archive: out of memory");
  // The empty format lets a gzip stream with nothing inside count as an archive of no entries, for
  // which Run returns success.
  if (archive_read_support_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(a.get()) != ARCHIVE_OK ||
      archive_read_support_format_empty(a.get()) != ARCHIVE_OK) {
    Error e = ArchiveError(a.get());
    return Wrapf(e, "failed to open archive: {}", e.message());
  }
  if (archive_read_open_fd(a.get(), fd->get(), kReadBlock) != ARCHIVE_OK) {
    Error e = ArchiveError(a.get());
    return Wrapf(e, "error reading tar archive: {}", e.message());
  }
  return Extractor(a.get(), Kind::kTar, destination, limits).Run();
}

}  // namespace vuzel
