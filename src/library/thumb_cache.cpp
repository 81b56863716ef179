/*
 * Serves JPEG thumbnails and keeps them in a size-bounded folder tree. A request stats the source,
 * hashes what it finds into a key and looks that up; on a miss it waits for a decoder slot, looks
 * again, decodes and stores the result. Storing takes the mutex only once the new entry is in
 * place, to update the running byte total. That total starts unknown, is filled by a scan on the
 * first store, and is replaced by a fresh scan whenever trimming runs.
 */
#include "library/thumb_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/fs_ops.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "platform/user_dirs.h"

namespace vuzel {

namespace {

namespace fs = std::filesystem;

// Bumped whenever thumbnails come out differently, so old entries are no longer found.
constexpr std::string_view kKeyVersion = "thumb-v1";
constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::string_view kEntrySuffix = ".jpg";
// An entry larger than this cannot be one of ours.
constexpr off_t kMaxEntryBytes = 8 << 20;
// Use refreshes an entry's time at most this often, so that reading stays a read.
constexpr auto kTouchInterval = std::chrono::hours(1);
// A temporary file this old belongs to a writer that died.
constexpr auto kStaleTemp = std::chrono::hours(1);

// Nanoseconds rather than whole seconds, so two edits within one second still give different keys
// where the file system records them.
int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string HexSha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) len = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Checks only the start and end markers, not the image between them; a file cut short normally
// lacks the end marker. Four bytes is the least at which the two markers cannot overlap.
bool LooksLikeJpeg(std::string_view b) {
  return b.size() >= 4 && b.substr(0, 2) == "\xFF\xD8" && b.substr(b.size() - 2) == "\xFF\xD9";
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// The process id separates processes, the counter separates calls within one, and the clock makes
// a clash unlikely when an id is reused.
std::string TempName() {
  static std::atomic<uint64_t> counter{0};
  return fmt::format("{}{}-{}-{}", kTempPrefix, ::getpid(), counter.fetch_add(1),
                     std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

Result<std::string> DefaultThumbCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/vuzel";
  Result<std::string> home = UserHomeDir();
  if (!home.ok()) return home.error();
  return *home + "/.cache/vuzel";
}

ThumbCache::ThumbCache(std::string dir, uint64_t maxBytes)
    : dir_(std::move(dir)), maxBytes_(maxBytes) {}

// NUL cannot occur in a path, so it keeps the fields apart: without it, size 12 with time 3 and
// size 1 with time 23 would hash the same text. The first 40 hex digits, 160 bits, become the key.
std::string ThumbCache::KeyFor(std::string_view absPath, int64_t size, int64_t mtimeNs, int px) {
  std::string text(kKeyVersion);
  text += '\0';
  text += absPath;
  text += fmt::format("{}{}{}{}{}{}", '\0', size, '\0', mtimeNs, '\0', px);
  return HexSha256(text).substr(0, 40);
}

std::string ThumbCache::EntryPath(const std::string& key) const {
  return fmt::format("{}/thumbs/{}/{}{}", dir_, key.substr(0, 2), key, kEntrySuffix);
}

std::optional<std::string> ThumbCache::Get(const std::string& key) {
  const std::string path = EntryPath(key);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // Size and type come from the open descriptor, not the path, so they describe the file that is
  // read below even if a rename replaces the entry meanwhile. An oversized file counts as a miss
  // but stays on disk.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxEntryBytes) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (!LooksLikeJpeg(bytes)) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  const auto age = std::chrono::system_clock::now() -
                   std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  if (age > kTouchInterval) (void)::futimens(fd.get(), nullptr);
  return bytes;
}

Status ThumbCache::Put(const std::string& key, std::string_view jpeg) {
  const std::string path = EntryPath(key);
  const std::string folder = path.substr(0, path.rfind('/'));
  if (Status s = fsops::MkdirAll(folder, 0700); !s) return s;
  const std::string temp = folder + "/" + TempName();
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return Error::FromErrno("open", temp, errno);
  Status written = WriteAll(fd.get(), jpeg, temp);
  // Closed before the rename, since close can report a write error late and the entry's name must
  // not appear for bytes that failed. release() gives up ownership first, so the descriptor is not
  // closed twice.
  if (written.ok() && ::close(fd.release()) != 0) {
    written = Error::FromErrno("close", temp, errno);
  }
  if (written.ok() && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = Error::FromErrno("rename", temp, errno);
  }
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }

  std::lock_guard lock(mu_);
  // The first scan runs after the rename and so already counts the new entry; adding its size as
  // well would count it twice.
  if (!total_) {
    total_ = ScanLocked(false, 0);
  } else {
    *total_ += jpeg.size();
  }
  // Trimmed well below the limit, so that the next writes do not trim again at once.
  if (*total_ > maxBytes_) total_ = ScanLocked(true, maxBytes_ / 10 * 9);
  return Ok();
}

uint64_t ThumbCache::Trim(uint64_t target) {
  std::lock_guard lock(mu_);
  total_ = ScanLocked(true, target);
  return *total_;
}

// The caller must hold mu_. Without trim this only adds up entry sizes and ignores target. A
// folder that cannot be opened, such as one not created yet, contributes nothing.
uint64_t ThumbCache::ScanLocked(bool trim, uint64_t target) {
  struct Entry {
    int64_t mtimeNs;
    uint64_t size;
    std::string path;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator top(dir_ + "/thumbs", ec), end; !ec && top != end;
       top.increment(ec)) {
    std::error_code ec2;
    for (fs::directory_iterator it(top->path(), ec2); !ec2 && it != end; it.increment(ec2)) {
      const std::string path = it->path().string();
      const std::string name = it->path().filename().string();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Temporary files never enter the total, and a young one may still belong to a live writer,
      // so it is left alone.
      if (name.starts_with(kTempPrefix)) {
        const auto mtime =
            std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
        if (trim && now - mtime > kStaleTemp) ::unlink(path.c_str());
        continue;
      }
      if (!name.ends_with(kEntrySuffix)) continue;
      total += static_cast<uint64_t>(st.st_size);
      if (trim) entries.push_back({MtimeNs(st), static_cast<uint64_t>(st.st_size), path});
    }
  }
  if (!trim || total <= target) return total;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.mtimeNs < b.mtimeNs; });
  // Oldest first: with entries of 400, 300 and 500 bytes and a target of 900, removing the first
  // brings 1200 down to 800 and the loop stops. An entry that is already gone (ENOENT) is
  // subtracted too, since its bytes no longer take up space.
  for (const Entry& e : entries) {
    if (total <= target) break;
    if (::unlink(e.path.c_str()) == 0 || errno == ENOENT) total -= e.size;
  }
  return total;
}

// The semaphore can count to 64 at most, and a count of 0 would leave every miss waiting for ever,
// hence the clamp.
ThumbnailStore::ThumbnailStore(std::shared_ptr<ThumbCache> cache, int maxParallel)
    : cache_(std::move(cache)), decoders_(std::clamp(maxParallel, 1, 64)) {}

Result<Thumbnail> ThumbnailStore::Get(const std::string& absPath, int px) {
  struct stat st {};
  if (::stat(absPath.c_str(), &st) != 0) return Error::FromErrno("stat", absPath, errno);
  if (!S_ISREG(st.st_mode))
    return Error::Invalid(fmt::format("ファイルではありません: {}", absPath));
  const std::string key = ThumbCache::KeyFor(absPath, st.st_size, MtimeNs(st), px);
  Thumbnail thumb;
  thumb.etag = "\"" + key.substr(0, 32) + "\"";
  thumb.sourceModTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(MtimeNs(st))));
  if (cache_) {
    if (auto hit = cache_->Get(key)) {
      thumb.jpeg = std::move(*hit);
      return thumb;
    }
  }

  decoders_.acquire();
  // Gives the slot back on each way out, including a late cache hit and a failed decode.
  struct Release {
    std::counting_semaphore<64>& s;
    ~Release() { s.release(); }
  } release{decoders_};
  // Another request may have made it while this one waited for its turn.
  if (cache_) {
    if (auto hit = cache_->Get(key)) {
      thumb.jpeg = std::move(*hit);
      return thumb;
    }
  }
  Result<std::string> made = MakeThumbnailFromFile(absPath, ThumbnailOptions{.maxSide = px});
  if (!made.ok()) return made.error();
  thumb.jpeg = std::move(*made);
  if (cache_) {
    // A cache that cannot be written only costs speed.
    if (Status s = cache_->Put(key, thumb.jpeg); !s) {
      Logf("サムネイルキャッシュ書き込みエラー: {}", s.error().message());
    }
  }
  return thumb;
}

}  // namespace vuzel
