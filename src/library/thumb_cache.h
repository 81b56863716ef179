// The disk cache of thumbnails and the service that fills it.
//
// Entries live under DIR/thumbs/AB/KEY.jpg, KEY being a hash of the image's absolute path, size,
// modification time and the thumbnail size, so a changed file simply gets a new entry. An entry is
// written under a temporary name in the same folder and renamed into place: another process, or a
// crash, never leaves a half-written file under an entry's name (an entry that is still damaged,
// for instance by a power cut before the data reached the disk, fails the JPEG check on reading and
// is made again). The cache is bounded: when it grows past its limit, the entries used longest ago
// (modification time, refreshed on use) are removed first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "base/error.h"
#include "media/thumbnail.h"

namespace vuzel {

// $XDG_CACHE_HOME/vuzel when that is an absolute path, else ~/.cache/vuzel.
Result<std::string> DefaultThumbCacheDir();

class ThumbCache {
 public:
  // maxBytes: the size the entries may reach together before the oldest are removed.
  ThumbCache(std::string dir, uint64_t maxBytes);

  // The entry name for one version of a file at one size.
  static std::string KeyFor(std::string_view absPath, int64_t size, int64_t mtimeNs, int px);

  // The entry's bytes; nullopt when it is missing or damaged (a damaged one is removed).
  std::optional<std::string> Get(const std::string& key);
  // Stores an entry, then trims the cache when it has grown past its limit.
  Status Put(const std::string& key, std::string_view jpeg);
  // Removes the least recently used entries until at most `target` bytes remain, and temporary
  // files left behind by writers that died. Answers the bytes that remain.
  uint64_t Trim(uint64_t target);

  const std::string& dir() const { return dir_; }
  uint64_t maxBytes() const { return maxBytes_; }

 private:
  std::string EntryPath(const std::string& key) const;
  uint64_t ScanLocked(bool trim, uint64_t target);

  std::string dir_;
  uint64_t maxBytes_;
  std::mutex mu_;  // guards total_ and serialises trimming
  std::optional<uint64_t> total_;
};

// One thumbnail answer.
struct Thumbnail {
  std::string jpeg;
  std::string etag;  // quoted, strong
  std::chrono::system_clock::time_point sourceModTime;
};

// Thumbnails from the cache, or made at most two at a time so that decoding never takes every
// core from the server.
class ThumbnailStore {
 public:
  explicit ThumbnailStore(std::shared_ptr<ThumbCache> cache, int maxParallel = 2);

  // The thumbnail of the image file at `absPath` with the long side `px`.
  Result<Thumbnail> Get(const std::string& absPath, int px);

 private:
  std::shared_ptr<ThumbCache> cache_;
  std::counting_semaphore<64> decoders_;
};

}  // namespace vuzel
