// Listing of folders, images and files below a root. A subtree is walked through directory
// descriptors (openat/fstatat), using the entry types of the directory read so that only the
// files that are kept are queried; only the best kMaxListedEntries by the sort key are kept while
// every match is counted, so memory stays bounded however large the subtree is.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "images/dir_reader.h"
#include "images/file_category.h"
#include "images/service.h"
#include "util/path.h"
#include "util/console.h"
#include "util/log.h"
#include "util/strings.h"

namespace vuzel {

namespace {

enum class SortKey { kReadingOrder, kNameAsc, kNameDesc, kDateAsc, kDateDesc, kSizeAsc, kSizeDesc };

struct SortKeyName {
  std::string_view name;
  SortKey key;
};

constexpr SortKeyName kSortKeys[] = {
    {"ascending", SortKey::kNameAsc}, {"descending", SortKey::kNameDesc},
    {"date_asc", SortKey::kDateAsc},  {"date_desc", SortKey::kDateDesc},
    {"size_asc", SortKey::kSizeAsc},  {"size_desc", SortKey::kSizeDesc},
};

SortKey ParseSortKey(std::string_view sortBy, bool sizeKeys, SortKey fallback) {
  for (const SortKeyName& k : kSortKeys) {
    if (k.name != sortBy) continue;
    if (!sizeKeys && (k.key == SortKey::kSizeAsc || k.key == SortKey::kSizeDesc)) return fallback;
    return k.key;
  }
  return fallback;
}

// One file found by a listing, before it becomes an ImageInfo or a FileInfo.
struct Found {
  std::string name;
  // The folder of the file relative to the listed folder ("" for the folder itself), shared by
  // every file of that folder.
  std::shared_ptr<const std::string> subdir;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t seq = 0;  // position in reading order: the tie-break that keeps results deterministic
};

// Whether `a` comes before `b` in the answer.
bool ComesBefore(SortKey key, const Found& a, const Found& b) {
  int c = 0;
  switch (key) {
    case SortKey::kReadingOrder:
      break;
    case SortKey::kNameAsc:
      c = a.name.compare(b.name);
      break;
    case SortKey::kNameDesc:
      c = b.name.compare(a.name);
      break;
    case SortKey::kDateAsc:
      c = (a.mtimeNs > b.mtimeNs) - (a.mtimeNs < b.mtimeNs);
      break;
    case SortKey::kDateDesc:
      c = (a.mtimeNs < b.mtimeNs) - (a.mtimeNs > b.mtimeNs);
      break;
    case SortKey::kSizeAsc:
      c = (a.size > b.size) - (a.size < b.size);
      break;
    case SortKey::kSizeDesc:
      c = (a.size < b.size) - (a.size > b.size);
      break;
  }
  if (c != 0) return c < 0;
  return a.seq < b.seq;
}

// Keeps the first `limit` of all offered files in answer order, counting every offer.
class BestEntries {
 public:
  explicit BestEntries(SortKey key, size_t limit = kMaxListedEntries) : key_(key), limit_(limit) {}

  void Offer(Found f) {
    f.seq = total_++;
    auto before = [this](const Found& a, const Found& b) { return ComesBefore(key_, a, b); };
    if (heap_.size() < limit_) {
      heap_.push_back(std::move(f));
      std::push_heap(heap_.begin(), heap_.end(), before);
    } else if (before(f, heap_.front())) {
      // The heap's front is the one that would come last: it gives way.
      std::pop_heap(heap_.begin(), heap_.end(), before);
      heap_.back() = std::move(f);
      std::push_heap(heap_.begin(), heap_.end(), before);
    }
  }
  // Whether a file would be rejected whatever its key: in reading order once the list is full.
  bool Full() const { return key_ == SortKey::kReadingOrder && heap_.size() >= limit_; }
  uint64_t total() const { return total_; }

  std::vector<Found> TakeSorted() && {
    std::sort_heap(heap_.begin(), heap_.end(),
                   [this](const Found& a, const Found& b) { return ComesBefore(key_, a, b); });
    return std::move(heap_);
  }

 private:
  SortKey key_;
  size_t limit_;
  std::vector<Found> heap_;
  uint64_t total_ = 0;
};

int64_t ToNanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::chrono::system_clock::time_point FromNanos(int64_t ns) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns)));
}

bool IsHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

// What a listing does with each non-directory entry.
struct FileFilter {
  bool imagesOnly = false;
  bool skipHidden = false;
  // Images report unreadable entries on the console; files skip them silently.
  bool reportInfoErrors = false;
};

// Offers one non-directory entry of `dir` to `best` when the filter keeps it.
void VisitFile(DIR* dir, const DirEntry& entry, const std::string& dirPath,
               const std::shared_ptr<const std::string>& subdir, const FileFilter& filter,
               BestEntries& best) {
  if (filter.skipHidden && IsHiddenName(entry.name)) return;
  if (filter.imagesOnly && !IsImageExtension(ToLowerASCII(PathExtension(entry.name)))) return;
  const std::string fullPath = JoinPath(dirPath, entry.name);
  Result<struct stat> st = StatFileEntry(dir, entry, fullPath);
  if (!st.ok()) {
    if (filter.reportInfoErrors) {
      ConsoleOut(
          fmt::format("Debug: Error getting info for {}: {}\n", fullPath, st.error().message()));
    }
    return;
  }
  // A link to a folder is neither a folder of the tree nor a file to show.
  if (S_ISDIR(st->st_mode)) return;
  if (best.Full()) {
    best.Offer(Found{});
    return;
  }
  best.Offer(Found{entry.name, subdir, static_cast<int64_t>(st->st_size), ToNanos(st->st_mtim)});
}

// Lists the entries of one folder. Failures are returned for the caller to report.
Status ListOneFolder(const std::string& dirPath, const FileFilter& filter, BestEntries& best) {
  Result<DirPtr> dir = OpenDir(dirPath);
  if (!dir.ok()) return dir.error();
  Result<std::vector<DirEntry>> entries = ReadSortedEntries(dir->get(), dirPath);
  if (!entries.ok()) return entries.error();
  auto here = std::make_shared<const std::string>();
  for (DirEntry& e : *entries) {
    if (IsDirEntry(dir->get(), e)) continue;
    VisitFile(dir->get(), e, dirPath, here, filter, best);
  }
  return Ok();
}

// Walks the subtree depth first, each folder's entries in name order, without descending into
// links. The first failure stops the walk; what was found so far stays in `best`.
Status WalkTree(const std::string& startPath, const FileFilter& filter, BestEntries& best) {
  struct Frame {
    DirPtr dir;
    std::vector<DirEntry> entries;
    size_t next = 0;
    std::shared_ptr<const std::string> subdir;
    std::string path;
  };
  std::vector<Frame> stack;
  {
    Result<DirPtr> dir = OpenDir(startPath);
    if (!dir.ok()) return dir.error();
    Result<std::vector<DirEntry>> entries = ReadSortedEntries(dir->get(), startPath);
    if (!entries.ok()) return entries.error();
    stack.push_back(Frame{std::move(dir).value(), std::move(entries).value(), 0,
                          std::make_shared<const std::string>(), startPath});
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    DirEntry& e = top.entries[top.next++];
    if (!IsDirEntry(top.dir.get(), e)) {
      VisitFile(top.dir.get(), e, top.path, top.subdir, filter, best);
      continue;
    }
    std::string childPath = JoinPath(top.path, e.name);
    Result<DirPtr> child = OpenSubdir(top.dir.get(), e.name, childPath);
    if (!child.ok()) return child.error();
    Result<std::vector<DirEntry>> entries = ReadSortedEntries(child->get(), childPath);
    if (!entries.ok()) return entries.error();
    auto subdir = std::make_shared<const std::string>(
        top.subdir->empty() ? e.name : *top.subdir + "/" + e.name);
    // `top` is invalidated by the push.
    stack.push_back(Frame{std::move(child).value(), std::move(entries).value(), 0,
                          std::move(subdir), std::move(childPath)});
  }
  return Ok();
}

// Path and RelPath of a found file, as the records carry them.
struct FoundPaths {
  std::string path;
  std::string relPath;
};

FoundPaths PathsOf(const std::string& rootDir, const std::string& dirPath, const Found& f) {
  FoundPaths p;
  p.path = JoinPath(f.subdir->empty() ? dirPath : JoinPath(dirPath, *f.subdir), f.name);
  p.relPath = RelPath(rootDir, p.path).value_or("");
  return p;
}

}  // namespace

std::vector<std::string> Service::ListFolders(std::string_view folder) const {
  if (!folder.empty()) {
    ConsoleOut(fmt::format("Debug: Getting subfolders for path: {}\n", folder));
  } else {
    ConsoleOut("Debug: Getting top-level folders\n");
  }
  const std::string dirPath = JoinPath(rootDir_, folder);
  ConsoleOut(fmt::format("Debug: listFolders called with directory: {}\n", dirPath));
  std::vector<std::string> folders;
  Result<DirPtr> dir = OpenDir(dirPath);
  Result<std::vector<DirEntry>> entries = dir.ok() ? ReadSortedEntries(dir->get(), dirPath)
                                                   : Result<std::vector<DirEntry>>(dir.error());
  if (!entries.ok()) {
    ConsoleOut(fmt::format("Debug: Error reading directory: {}\n", entries.error().message()));
    return folders;
  }
  for (DirEntry& e : *entries) {
    if (!IsDirEntry(dir->get(), e) || IsHiddenName(e.name)) continue;
    ConsoleOut(fmt::format("Debug: found folder: {}\n", e.name));
    folders.push_back(std::move(e.name));
  }
  ConsoleOut(fmt::format("Debug: listFolders returning {} folders\n", folders.size()));
  return folders;
}

std::vector<ImageInfo> Service::ListImages(std::string_view folder, std::string_view sortBy,
                                           bool recursive) const {
  return ListImagesPage(folder, sortBy, recursive, 0).images;
}

ImagePage Service::ListImagesPage(std::string_view folder, std::string_view sortBy, bool recursive,
                                  size_t skip) const {
  const std::string dirPath = JoinPath(rootDir_, folder);
  ConsoleOut(fmt::format("Debug: listImages called for directory: {} (recursive: {})\n", dirPath,
                         recursive));
  const FileFilter filter{.imagesOnly = true, .skipHidden = false, .reportInfoErrors = true};
  // The entries before the window are kept too, so that the window is cut from the same order.
  const size_t limit = skip > SIZE_MAX - kMaxListedEntries ? SIZE_MAX : skip + kMaxListedEntries;
  BestEntries best(ParseSortKey(sortBy, false, SortKey::kReadingOrder), limit);
  if (recursive) {
    if (Status s = WalkTree(dirPath, filter, best); !s) {
      Logf("Error walking directory {}: {}", dirPath, s.error().message());
    }
  } else if (Status s = ListOneFolder(dirPath, filter, best); !s) {
    Logf("Error reading directory {}: {}", dirPath, s.error().message());
    return {};
  }
  const uint64_t total = best.total();
  ConsoleOut(fmt::format("Debug: Total images found: {}\n", total));
  ImagePage page;
  page.total = total;
  std::vector<Found> sorted = std::move(best).TakeSorted();
  for (size_t i = skip; i < sorted.size(); ++i) {
    Found& f = sorted[i];
    FoundPaths p = PathsOf(rootDir_, dirPath, f);
    page.images.push_back(ImageInfo{std::move(p.path), std::move(f.name), f.size,
                                    FromNanos(f.mtimeNs), std::move(p.relPath)});
  }
  if (total > kMaxListedEntries) {
    ConsoleOut(fmt::format("Debug: Limited to {} images\n", kMaxListedEntries));
  }
  return page;
}

std::vector<FileInfo> Service::ListFiles(std::string_view folder, std::string_view sortBy,
                                         bool recursive) const {
  const std::string dirPath = JoinPath(rootDir_, folder);
  // Hidden files are left out; a recursive listing still shows the files inside hidden folders.
  const FileFilter filter{.imagesOnly = false, .skipHidden = true, .reportInfoErrors = false};
  BestEntries best(ParseSortKey(sortBy, true, SortKey::kNameAsc));
  if (recursive) {
    if (Status s = WalkTree(dirPath, filter, best); !s) {
      Logf("Error walking directory {}: {}", dirPath, s.error().message());
    }
  } else if (Status s = ListOneFolder(dirPath, filter, best); !s) {
    Logf("Error reading directory {}: {}", dirPath, s.error().message());
    return {};
  }
  std::vector<FileInfo> files;
  for (Found& f : std::move(best).TakeSorted()) {
    FoundPaths p = PathsOf(rootDir_, dirPath, f);
    std::string ext = ToLowerASCII(PathExtension(f.name));
    const FileCategory kind = DetectFileCategory(ext);
    files.push_back(FileInfo{std::move(p.path), std::move(f.name), f.size, FromNanos(f.mtimeNs),
                             std::move(p.relPath), std::move(ext), std::string(kind.category),
                             std::string(kind.icon)});
  }
  return files;
}

}  // namespace vuzel
