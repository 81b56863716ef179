// Listing of folders, images and files below a root. Images and files share one walk (see
// dir_walk.h), which queries only the files a listing wants; only the best kMaxListedEntries by
// the sort key are kept while every match is counted, so memory stays bounded however large the
// subtree is.
#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/console.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "library/dir_reader.h"
#include "library/dir_walk.h"
#include "library/file_category.h"
#include "library/service.h"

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

// A file kept by a listing, with its position in reading order: the tie-break that keeps results
// deterministic.
struct Found {
  WalkedFile file;
  uint64_t seq = 0;
};

// Whether `a` comes before `b` in the answer.
bool ComesBefore(SortKey key, const Found& a, const Found& b) {
  int c = 0;
  switch (key) {
    case SortKey::kReadingOrder:
      break;
    case SortKey::kNameAsc:
      c = a.file.name.compare(b.file.name);
      break;
    case SortKey::kNameDesc:
      c = b.file.name.compare(a.file.name);
      break;
    case SortKey::kDateAsc:
      c = (a.file.mtimeNs > b.file.mtimeNs) - (a.file.mtimeNs < b.file.mtimeNs);
      break;
    case SortKey::kDateDesc:
      c = (a.file.mtimeNs < b.file.mtimeNs) - (a.file.mtimeNs > b.file.mtimeNs);
      break;
    case SortKey::kSizeAsc:
      c = (a.file.size > b.file.size) - (a.file.size < b.file.size);
      break;
    case SortKey::kSizeDesc:
      c = (a.file.size < b.file.size) - (a.file.size > b.file.size);
      break;
  }
  if (c != 0) return c < 0;
  return a.seq < b.seq;
}

struct AnswerOrder {
  SortKey key;
  bool operator()(const Found& a, const Found& b) const { return ComesBefore(key, a, b); }
};

// Keeps the first `limit` of all offered files in answer order, counting every offer.
// Up to the limit the files are only collected (a folder usually arrives in name order already);
// past it they become a heap whose front is the file that would come last.
class BestEntries {
 public:
  explicit BestEntries(SortKey key, size_t limit = kMaxListedEntries) : key_(key), limit_(limit) {}

  void Offer(WalkedFile& file) {
    const uint64_t seq = total_++;
    if (kept_.size() < limit_) {
      kept_.push_back(Found{std::move(file), seq});
      return;
    }
    // In reading order a later file never displaces an earlier one.
    if (key_ == SortKey::kReadingOrder) return;
    const AnswerOrder before{key_};
    if (!heap_) {
      std::make_heap(kept_.begin(), kept_.end(), before);
      heap_ = true;
    }
    Found candidate{std::move(file), seq};
    if (before(candidate, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), before);
      kept_.back() = std::move(candidate);
      std::push_heap(kept_.begin(), kept_.end(), before);
    }
  }
  uint64_t total() const { return total_; }

  std::vector<Found> TakeSorted() && {
    const AnswerOrder before{key_};
    if (heap_) {
      std::sort_heap(kept_.begin(), kept_.end(), before);
    } else if (!std::is_sorted(kept_.begin(), kept_.end(), before)) {
      std::sort(kept_.begin(), kept_.end(), before);
    }
    return std::move(kept_);
  }

 private:
  SortKey key_;
  size_t limit_;
  std::vector<Found> kept_;
  bool heap_ = false;
  uint64_t total_ = 0;
};

std::chrono::system_clock::time_point FromNanos(int64_t ns) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns)));
}

bool IsHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool IsImageName(std::string_view name) {
  return IsImageExtension(ToLowerASCII(PathExtension(name)));
}

bool IsShownInFileTable(std::string_view name) { return !IsHiddenName(name); }

// Walks the listed folder (or its subtree) into `best`; false when nothing can be listed at all.
// Images report unreadable entries on the console; the file table skips them silently.
bool Collect(const std::string& dirPath, bool recursive, bool imagesOnly, BestEntries& best) {
  auto visit = [&](WalkedFile& f) {
    if (f.statErrno == 0) {
      best.Offer(f);
    } else if (imagesOnly) {
      const std::string path = JoinPath(f.subdir ? JoinPath(dirPath, *f.subdir) : dirPath, f.name);
      ConsoleOut(fmt::format("Debug: Error getting info for {}: {}\n", path,
                             Error::FromErrno("lstat", path, f.statErrno).message()));
    }
  };
  Status s = WalkFolder(dirPath, recursive, imagesOnly ? IsImageName : IsShownInFileTable, visit);
  if (s) return true;
  if (recursive) {
    // What was found before the failure stays in the answer.
    Logf("Error walking directory {}: {}", dirPath, s.error().message());
    return true;
  }
  Logf("Error reading directory {}: {}", dirPath, s.error().message());
  return false;
}

// Path and RelPath of found files. The listed folder's path is clean, and so are names read from
// a folder, so both are plain concatenations of the folder's forms, the subfolder and the name.
class FoundPaths {
 public:
  FoundPaths(const std::string& rootDir, const std::string& dirPath)
      : pathPrefix_(PrefixOf(dirPath)) {
    if (std::optional<std::string> rel = RelPath(rootDir, dirPath)) relPrefix_ = PrefixOf(*rel);
  }

  std::string PathOf(const WalkedFile& f) const { return Join(pathPrefix_, f); }
  // Empty when the folder has no path relative to the root.
  std::string RelPathOf(const WalkedFile& f) const {
    return relPrefix_ ? Join(*relPrefix_, f) : std::string();
  }

 private:
  // What a clean folder path contributes before a name below it.
  static std::string PrefixOf(const std::string& dir) {
    if (dir.empty() || dir == ".") return "";
    if (dir == "/") return dir;
    return dir + "/";
  }
  static std::string Join(const std::string& prefix, const WalkedFile& f) {
    std::string out;
    out.reserve(prefix.size() + (f.subdir ? f.subdir->size() + 1 : 0) + f.name.size());
    out += prefix;
    if (f.subdir) (out += *f.subdir) += '/';
    out += f.name;
    return out;
  }

  std::string pathPrefix_;
  std::optional<std::string> relPrefix_;
};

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

namespace {

// A listing's entries in answer order from entry `skip` on, and how many there are in all. The
// entries before the window are kept too, so that the window is cut from the same order.
struct FoundWindow {
  std::vector<Found> found;  // from the window's first entry on
  uint64_t total = 0;
};
std::optional<FoundWindow> CollectWindow(const std::string& dirPath, bool recursive,
                                         bool imagesOnly, SortKey key, size_t skip) {
  const size_t limit = skip > SIZE_MAX - kMaxListedEntries ? SIZE_MAX : skip + kMaxListedEntries;
  BestEntries best(key, limit);
  if (!Collect(dirPath, recursive, imagesOnly, best)) return std::nullopt;
  FoundWindow w;
  w.total = best.total();
  w.found = std::move(best).TakeSorted();
  w.found.erase(w.found.begin(),
                w.found.begin() + static_cast<std::ptrdiff_t>(std::min(skip, w.found.size())));
  return w;
}

}  // namespace

ImagePage Service::ListImagesPage(std::string_view folder, std::string_view sortBy, bool recursive,
                                  size_t skip) const {
  const std::string dirPath = JoinPath(rootDir_, folder);
  ConsoleOut(fmt::format("Debug: listImages called for directory: {} (recursive: {})\n", dirPath,
                         recursive));
  std::optional<FoundWindow> window = CollectWindow(
      dirPath, recursive, true, ParseSortKey(sortBy, false, SortKey::kReadingOrder), skip);
  if (!window) return {};
  const uint64_t total = window->total;
  ConsoleOut(fmt::format("Debug: Total images found: {}\n", total));
  const FoundPaths paths(rootDir_, dirPath);
  ImagePage page;
  page.total = total;
  page.images.reserve(window->found.size());
  for (Found& f : window->found) {
    std::string path = paths.PathOf(f.file);
    std::string relPath = paths.RelPathOf(f.file);
    page.images.push_back(ImageInfo{std::move(path), std::move(f.file.name), f.file.size,
                                    FromNanos(f.file.mtimeNs), std::move(relPath)});
  }
  if (total > kMaxListedEntries) {
    ConsoleOut(fmt::format("Debug: Limited to {} images\n", kMaxListedEntries));
  }
  return page;
}

FilePage Service::ListFilesPage(std::string_view folder, std::string_view sortBy, bool recursive,
                                size_t skip) const {
  const std::string dirPath = JoinPath(rootDir_, folder);
  // Hidden files are left out; a recursive listing still shows the files inside hidden folders.
  std::optional<FoundWindow> window =
      CollectWindow(dirPath, recursive, false, ParseSortKey(sortBy, true, SortKey::kNameAsc), skip);
  if (!window) return {};
  const FoundPaths paths(rootDir_, dirPath);
  FilePage page;
  page.total = window->total;
  page.files.reserve(window->found.size());
  for (Found& f : window->found) {
    std::string path = paths.PathOf(f.file);
    std::string relPath = paths.RelPathOf(f.file);
    std::string ext = ToLowerASCII(PathExtension(f.file.name));
    const FileCategory kind = DetectFileCategory(ext);
    page.files.push_back(FileInfo{std::move(path), std::move(f.file.name), f.file.size,
                                  FromNanos(f.file.mtimeNs), std::move(relPath), std::move(ext),
                                  std::string(kind.category), std::string(kind.icon)});
  }
  return page;
}

}  // namespace vuzel
