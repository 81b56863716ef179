#include "library/thumb_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace vuzel {
namespace {

namespace fs = std::filesystem;

// Something that passes the cache's JPEG check, of about `size` bytes.
std::string FakeJpeg(size_t size, char fill = 'x') {
  return "\xFF\xD8" + std::string(size > 4 ? size - 4 : 0, fill) + "\xFF\xD9";
}

class ThumbCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("thumbcache_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<fs::path> Files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) out.push_back(it->path());
    }
    return out;
  }

  static void SetAge(const fs::path& p, int64_t secondsAgo) {
    const int64_t t = ::time(nullptr) - secondsAgo;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  fs::path dir_;
};

TEST(ThumbCacheKey, ChangesWithEveryPartOfTheSource) {
  const std::string base = ThumbCache::KeyFor("/p/a.jpg", 100, 5, 320);
  const std::set<std::string> keys = {
      base,
      ThumbCache::KeyFor("/p/b.jpg", 100, 5, 320),
      ThumbCache::KeyFor("/p/a.jpg", 101, 5, 320),
      ThumbCache::KeyFor("/p/a.jpg", 100, 6, 320),
      ThumbCache::KeyFor("/p/a.jpg", 100, 5, 640),
      // Separators keep fields apart: "1" + "00" is not "10" + "0".
      ThumbCache::KeyFor("/p/a.jpg1", 0, 5, 320),
  };
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_EQ(base, ThumbCache::KeyFor("/p/a.jpg", 100, 5, 320));
  EXPECT_EQ(base.size(), 40u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ThumbCacheTest, StoresUnderTheFinalNameOnlyAndDropsDamagedEntries) {
  ThumbCache cache(dir_.string(), 1 << 20);
  const std::string key = ThumbCache::KeyFor("/p/a.jpg", 1, 2, 320);
  EXPECT_FALSE(cache.Get(key).has_value());
  ASSERT_TRUE(cache.Put(key, FakeJpeg(500)).ok());
  ASSERT_EQ(cache.Get(key), FakeJpeg(500));
  // No temporary file is left behind, and the folders are private.
  std::vector<fs::path> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), key + ".jpg");
  struct stat st {};
  ASSERT_EQ(::stat(files[0].parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An entry cut short (say by a power cut) is not served, and is removed.
  const std::string full = FakeJpeg(500);
  std::ofstream(files[0], std::ios::trunc) << full.substr(0, 200);
  EXPECT_FALSE(cache.Get(key).has_value());
  EXPECT_TRUE(Files().empty());
}

TEST_F(ThumbCacheTest, TrimsTheLeastRecentlyUsedFirst) {
  ThumbCache cache(dir_.string(), 10'000);
  std::vector<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    keys.push_back(ThumbCache::KeyFor("/p/" + std::to_string(i), 1, 1, 320));
    ASSERT_TRUE(cache.Put(keys.back(), FakeJpeg(1000)).ok());
  }
  // Entry i was last used i hours ago; entry 6 was used just now (a hit refreshes its time).
  for (int i = 0; i < 8; ++i) {
    for (const fs::path& p : Files()) {
      if (p.filename() == keys[i] + ".jpg") SetAge(p, 3600 * (i + 2));
    }
  }
  ASSERT_TRUE(cache.Get(keys[6]).has_value());
  // A stale temporary file of a writer that died goes too; a fresh one (a writer at work) stays.
  const fs::path folder = Files()[0].parent_path();
  std::ofstream(folder / ".tmp-1-2-3") << "partial";
  SetAge(folder / ".tmp-1-2-3", 7200);
  std::ofstream(folder / ".tmp-4-5-6") << "partial";

  EXPECT_EQ(cache.Trim(5000), 5000u);
  std::set<std::string> left;
  for (const fs::path& p : Files()) left.insert(p.filename().string());
  EXPECT_EQ(left, (std::set<std::string>{keys[0] + ".jpg", keys[1] + ".jpg", keys[2] + ".jpg",
                                         keys[3] + ".jpg", keys[6] + ".jpg", ".tmp-4-5-6"}));

  // Writing past the limit trims by itself, down to nine tenths of it.
  for (int i = 8; i < 20; ++i) {
    ASSERT_TRUE(
        cache.Put(ThumbCache::KeyFor("/q/" + std::to_string(i), 1, 1, 320), FakeJpeg(1000)).ok());
  }
  uint64_t total = 0;
  for (const fs::path& p : Files()) {
    if (p.extension() == ".jpg") total += fs::file_size(p);
  }
  EXPECT_LE(total, 10'000u);
}

TEST_F(ThumbCacheTest, ConcurrentWritersNeverExposeAPartialEntry) {
  ThumbCache cache(dir_.string(), 64 << 20);
  const std::string key = ThumbCache::KeyFor("/p/same.jpg", 1, 1, 320);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      if (auto got = cache.Get(key); got && got->size() != 200'000) ++bad;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(cache.Put(key, FakeJpeg(200'000, 'a' + w)).ok());
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(ThumbCacheTest, StoreMakesOnceAndFollowsTheFile) {
  auto cache = std::make_shared<ThumbCache>((dir_ / "cache").string(), 1 << 20);
  ThumbnailStore store(cache);
  fs::create_directories(dir_ / "lib");
  const fs::path image = dir_ / "lib" / "a.png";
  // A 2 x 1 PNG: one red and one blue pixel.
  const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
      0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0x00, 0x04, 0xff, 0x01, 0x07, 0x00, 0x01, 0xff, 0xe2, 0x23,
      0x9e, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);

  Result<Thumbnail> first = store.Get(image.string(), 320);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->jpeg.substr(0, 2), "\xFF\xD8");
  ASSERT_EQ(Files().size(), 2u);  // the image and one entry
  Result<Thumbnail> again = store.Get(image.string(), 320);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->jpeg, first->jpeg);
  EXPECT_EQ(again->etag, first->etag);

  // A newer file is a new entry with a new tag.
  SetAge(image, -10);
  Result<Thumbnail> changed = store.Get(image.string(), 320);
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->etag, first->etag);
  EXPECT_EQ(Files().size(), 3u);

  // Not an image: an error, and nothing is cached.
  std::ofstream(dir_ / "lib" / "b.png") << "text";
  EXPECT_FALSE(store.Get((dir_ / "lib" / "b.png").string(), 320).ok());
  EXPECT_FALSE(store.Get((dir_ / "lib" / "missing.png").string(), 320).ok());
  EXPECT_EQ(Files().size(), 4u);  // b.png itself

  // Without a usable cache the thumbnail is still made.
  ThumbnailStore uncached(nullptr);
  EXPECT_TRUE(uncached.Get(image.string(), 320).ok());
}

TEST(ThumbCacheDir, FollowsXdgCacheHome) {
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  const char* oldHome = std::getenv("HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CACHE_HOME", "/var/cache/me", 1);
  EXPECT_EQ(DefaultThumbCacheDir().value(), "/var/cache/me/vuzel");
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
  EXPECT_EQ(DefaultThumbCacheDir().value(), "/home/someone/.cache/vuzel");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(DefaultThumbCacheDir().value(), "/home/someone/.cache/vuzel");
  if (oldXdg) ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
  if (oldHome) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace vuzel
