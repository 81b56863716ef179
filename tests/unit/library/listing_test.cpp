/*
 * Checks how folders, images and files are listed, from the small helpers for categories,
 * extensions and sizes up to the Service calls that return pages. The Listing fixture builds real
 * trees with chosen sizes and times, and many tests compare the returned relative paths as whole
 * lists, since order matters as much as content. The calls also print to the standard streams,
 * which the tests capture, partly to check the lines and partly to keep them out of the test
 * output. The last tests run with scarce descriptors and very deep trees, using helpers of their
 * own.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "base/size_text.h"
#include "base/unique_fd.h"
#include "library/file_category.h"
#include "library/service.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("listing_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file of `size` bytes modified at `mtime` seconds after the epoch.
  void Make(const std::string& rel, size_t size = 1, int64_t mtime = 1'700'000'000) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of this statement, before the times are set; a later
    // flush would put the current time back.
    std::ofstream(root_ / rel) << std::string(size, 'x');
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  template <typename T>
  static std::vector<std::string> Rels(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const T& item : list) out.push_back(item.RelPath);
    return out;
  }

  fs::path root_;
};

using Names = std::vector<std::string>;

// While alive, lowers the soft descriptor limit so that only `free` more descriptors can be
// opened (inherited ones may leave gaps below the limit, which count as free).
class DescriptorLimit {
 public:
  // Finds the limit by counting up over the numbers in use. With 0, 1, 2 and 5 open and free = 2,
  // the free numbers are 3 and 4, so the limit becomes 5; descriptor 5 stays open although it is
  // now at the limit. EXPECT is used because an ASSERT cannot return from a constructor.
  explicit DescriptorLimit(int free) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    std::set<int> used;
    DIR* d = ::opendir("/proc/self/fd");
    EXPECT_NE(d, nullptr);
    while (const struct dirent* e = d ? ::readdir(d) : nullptr) {
      // Leaves out the descriptor that this scan itself uses, since it is closed again before the
      // limit is set.
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d))
        used.insert(std::atoi(e->d_name));
    }
    if (d) ::closedir(d);
    int limit = 0;
    for (int left = free; left > 0; ++limit) {
      if (!used.count(limit)) --left;
    }
    struct rlimit tight = saved_;
    // The hard limit stays as it was, so the destructor may raise the soft one again without
    // privileges.
    tight.rlim_cur = static_cast<rlim_t>(limit);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  struct rlimit saved_;
};

TEST(FileKinds, CategoryTable) {
  struct Case {
    std::string ext, category, icon;
  } cases[] = {
      {".png", "image", "🖼️"}, {".avif", "image", "🖼️"}, {".mkv", "video", "🎬"},
      {".flac", "audio", "🎵"},      {".tsv", "document", "📄"},     {".7z", "archive", "🗜️"},
      {".gguf", "model", "📦"},      {".sh", "data", "⚙️"},     {".tif", "other", "📄"},
      {".htm", "other", "📄"},       {".jfif", "other", "📄"},       {".xyz", "other", "📄"},
      {"", "other", "📄"},           {".PNG", "other", "📄"},  // the table expects lower case
  };
  for (const auto& c : cases) {
    FileCategory got = DetectFileCategory(c.ext);
    EXPECT_EQ(got.category, c.category) << c.ext;
    EXPECT_EQ(got.icon, c.icon) << c.ext;
  }
}

TEST(FileKinds, ExtensionsAndImageSet) {
  // PathExtension keeps the case and IsImageExtension compares exactly, so .PNG is no image here;
  // callers have to lower it first. A slash or a backslash ends the search for a dot, so
  // dir.d/file has no extension.
  struct Case {
    std::string path, ext;
    bool image;
  } cases[] = {
      {"a.PNG", ".PNG", false},  {"a.tar.gz", ".gz", false}, {".png", ".png", true},
      {"noext", "", false},      {"dir.d/file", "", false},  {"a.b\\c", "", false},
      {"x.jpeg", ".jpeg", true}, {"x.bmp", ".bmp", false},   {"x.webp", ".webp", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathExtension(c.path), c.ext) << c.path;
    EXPECT_EQ(IsImageExtension(PathExtension(c.path)), c.image) << c.path;
  }
}

TEST(FileKinds, FormatFileSize) {
  // The unit is chosen before rounding: 1048575 is still below 1024 KB, so it stays in KB and
  // rounds up to 1024.0. The largest value is just under 2^63, which is 8 times 2^60.
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776, "1.0 TB"},
      {INT64_MAX, "8.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFileSize(c.n), c.want) << c.n;
}

TEST_F(Listing, FolderNamesSortedWithoutHiddenOrLinks) {
  // Byte order puts Zoo before apple. The hidden folder, the link and the plain file must not
  // appear.
  fs::create_directories(root_ / "sub" / "Zoo");
  fs::create_directories(root_ / "sub" / "apple");
  fs::create_directories(root_ / "sub" / ".cache");
  fs::create_directory_symlink(root_ / "sub" / "apple", root_ / "sub" / "link");
  Make("sub/file.png");
  const Service svc(root_.string());
  testing::internal::CaptureStdout();
  Names got = svc.ListFolders("sub");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, (Names{"Zoo", "apple"}));
  const std::string dir = (root_ / "sub").string();
  EXPECT_EQ(out,
            "Debug: Getting subfolders for path: sub\n"
            "Debug: listFolders called with directory: " +
                dir +
                "\n"
                "Debug: found folder: Zoo\n"
                "Debug: found folder: apple\n"
                "Debug: listFolders returning 2 folders\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(svc.ListFolders("missing"), Names{});
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Debug: Error reading directory: open " + (root_ / "missing").string() +
                     ": no such file or directory\n"),
            std::string::npos)
      << out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(svc.ListFolders(""), Names{"sub"});
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Debug: Getting top-level folders\n", 0),
            0u);
}

TEST_F(Listing, ImagesAndFilesOfOneFolder) {
  Make("b.PNG", 3000, 1'700'000'300);
  Make("a.jpg", 10, 1'700'000'100);
  Make("c.txt", 20, 1'700'000'200);
  Make(".d.gif", 5, 1'700'000'400);
  Make("sub/e.png");
  const Service svc(root_.string());
  testing::internal::CaptureStdout();
  // The two listings treat hidden names differently: .d.gif is among the images and missing from
  // the files. By time the order is a.jpg, c.txt, b.PNG, .d.gif; by size the files run a.jpg (10),
  // c.txt (20), b.PNG (3000). An unknown key falls back to the ascending order.
  struct Case {
    std::string sort;
    Names images, files;
  } cases[] = {
      {"ascending", {".d.gif", "a.jpg", "b.PNG"}, {"a.jpg", "b.PNG", "c.txt"}},
      {"descending", {"b.PNG", "a.jpg", ".d.gif"}, {"c.txt", "b.PNG", "a.jpg"}},
      {"date_asc", {"a.jpg", "b.PNG", ".d.gif"}, {"a.jpg", "c.txt", "b.PNG"}},
      {"date_desc", {".d.gif", "b.PNG", "a.jpg"}, {"b.PNG", "c.txt", "a.jpg"}},
      // Size keys order the table only; the grid keeps reading order.
      {"size_desc", {".d.gif", "a.jpg", "b.PNG"}, {"b.PNG", "c.txt", "a.jpg"}},
      {"size_asc", {".d.gif", "a.jpg", "b.PNG"}, {"a.jpg", "c.txt", "b.PNG"}},
      {"bogus", {".d.gif", "a.jpg", "b.PNG"}, {"a.jpg", "b.PNG", "c.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rels(svc.ListImagesPage("", c.sort, false, 0).images), c.images) << c.sort;
    EXPECT_EQ(Rels(svc.ListFilesPage("", c.sort, false, 0).files), c.files) << c.sort;
  }
  testing::internal::GetCapturedStdout();

  std::vector<FileInfo> files = svc.ListFilesPage("/", "ascending", false, 0).files;
  ASSERT_EQ(files.size(), 3u);
  const FileInfo& b = files[1];
  EXPECT_EQ(b.Path, (root_ / "b.PNG").string());
  EXPECT_EQ(b.Name, "b.PNG");
  EXPECT_EQ(b.Size, 3000);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(b.ModTime), 1'700'000'300);
  EXPECT_EQ(b.Ext, ".png");
  EXPECT_EQ(b.Category, "image");
  EXPECT_EQ(b.Icon, "🖼️");
}

TEST_F(Listing, RecursiveWalkOrderAndHiddenRules) {
  Make("b.png");
  Make("a/z.png");
  Make("a/.hid/x.png");
  Make("a/.hidden.txt");
  Make("A.png");
  Make("a.png");
  Make(".c.gif");
  Make("a/notes.md");
  // The odd spelling of the root must be cleaned away: the paths and the debug line below show
  // plain root_.
  const Service svc((root_ / ".").string() + "//");
  testing::internal::CaptureStdout();
  std::vector<ImageInfo> images = svc.ListImagesPage("", "size_desc", true, 0).images;
  const std::string out = testing::internal::GetCapturedStdout();
  // With a size key the images stay in walk order: names are sorted within each folder and a
  // subfolder is entered at its own place, so the contents of a come before a.png. Hidden images
  // and hidden folders take part.
  EXPECT_EQ(Rels(images), (Names{".c.gif", "A.png", "a/.hid/x.png", "a/z.png", "a.png", "b.png"}));
  EXPECT_EQ(images[2].Path, (root_ / "a/.hid/x.png").string());
  EXPECT_EQ(images[2].Name, "x.png");
  EXPECT_EQ(out, "Debug: listImages called for directory: " + root_.string() +
                     " (recursive: true)\nDebug: Total images found: 6\n");

  // Ascending sorts by file name, not by path: notes.md, x.png, z.png. The hidden file .hidden.txt
  // is dropped, yet x.png inside the hidden folder is kept. The paths stay relative to the service
  // root, hence the leading a/.
  EXPECT_EQ(Rels(svc.ListFilesPage("a", "ascending", true, 0).files),
            (Names{"a/notes.md", "a/.hid/x.png", "a/z.png"}));
  EXPECT_EQ(Rels(svc.ListFilesPage("a", "ascending", false, 0).files),
            (Names{"a/notes.md", "a/z.png"}));
}

TEST_F(Listing, LinksAreListedWithTheirTargetButNeverDescended) {
  // link.png reports the size and time of its target. dangling.png has no target, so it reports
  // its own size, which for a link is the length of the path it stores. linkdir is not entered,
  // and dirlink.png is left out despite its extension because it leads to a folder.
  Make("real/big.png", 5000, 1'600'000'000);
  fs::create_symlink(root_ / "real" / "big.png", root_ / "link.png");
  fs::create_symlink(root_ / "gone.png", root_ / "dangling.png");
  fs::create_directory_symlink(root_ / "real", root_ / "linkdir");
  fs::create_directory_symlink(root_ / "real", root_ / "dirlink.png");
  const Service svc(root_.string());
  testing::internal::CaptureStdout();
  std::vector<ImageInfo> images = svc.ListImagesPage("", "ascending", true, 0).images;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Rels(images), (Names{"real/big.png", "dangling.png", "link.png"}));
  EXPECT_EQ(images[2].Size, 5000);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(images[2].ModTime), 1'600'000'000);
  EXPECT_EQ(images[1].Size, static_cast<int64_t>((root_ / "gone.png").string().size()));

  // A root folder that is itself a link is followed.
  const Service viaLink((root_ / "linkdir").string());
  testing::internal::CaptureStdout();
  EXPECT_EQ(Rels(viaLink.ListImagesPage("", "ascending", true, 0).images), Names{"big.png"});
  testing::internal::GetCapturedStdout();
}

TEST_F(Listing, KeepsTheBestThousandAndCountsAll) {
  for (int i = 0; i < 1500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/img%04d.png", i % 7, i);
    // Folder, size and time all follow from i, so the expected answers can be worked out. Times
    // rise by 10 seconds, so the newest 1000 of 1500 are numbers 1499 down to 500.
    Make(name, static_cast<size_t>(i % 13), 1'600'000'000 + i * 10);
  }
  const Service svc(root_.string());
  testing::internal::CaptureStdout();
  std::vector<ImageInfo> newest = svc.ListImagesPage("", "date_desc", true, 0).images;
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(newest.size(), 1000u);
  EXPECT_EQ(newest.front().Name, "img1499.png");
  EXPECT_EQ(newest.back().Name, "img0500.png");
  EXPECT_TRUE(
      std::is_sorted(newest.begin(), newest.end(),
                     [](const ImageInfo& a, const ImageInfo& b) { return a.ModTime > b.ModTime; }));
  EXPECT_NE(out.find("Debug: Total images found: 1500\nDebug: Limited to 1000 images\n"),
            std::string::npos);

  testing::internal::CaptureStdout();
  std::vector<ImageInfo> reading = svc.ListImagesPage("", "size_asc", true, 0).images;
  std::vector<FileInfo> bySize = svc.ListFilesPage("", "size_asc", true, 0).files;
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(reading.size(), 1000u);
  EXPECT_EQ(reading.front().RelPath, "d00/img0000.png");  // walk order: d00 first, then d01...
  // d00 and d01 hold 215 files each and the others 214, so the first four folders make 858 and the
  // thousandth entry falls in d04.
  EXPECT_EQ(reading.back().RelPath.substr(0, 4), "d04/");
  ASSERT_EQ(bySize.size(), 1000u);
  // Equal sizes keep walk order, so the answer is the same every time.
  EXPECT_EQ(bySize.front().RelPath, "d00/img0000.png");
  // Size 0 needs a number divisible by 13, and d00 holds those divisible by 7, so 91 follows 0.
  EXPECT_EQ(bySize[1].RelPath, "d00/img0091.png");
  EXPECT_TRUE(std::is_sorted(bySize.begin(), bySize.end(),
                             [](const FileInfo& a, const FileInfo& b) { return a.Size < b.Size; }));
}

// The "more" steps of the grid and the file table: the windows of one listing join into the
// whole sorted list, without gap or repeat, whatever the sort key, and each answer counts every
// entry.
TEST_F(Listing, PagesContinueTheSameOrder) {
  constexpr int kImages = 2345;
  for (int i = 0; i < kImages; ++i) {
    char name[32];
    // 7919 and 2345 share no factor, so the products give each number from 0 to 2344 once, in
    // scattered order, and names stay unique across the three folders.
    std::snprintf(name, sizeof name, "d%d/p%04d.jpg", i % 3, (i * 7919) % kImages);
    Make(name, 1, 1'600'000'000 + (i % 50));  // many equal times: ties must not move between pages
  }
  const Service svc(root_.string());
  // All files here are 1 byte long, so size_asc is one large tie.
  for (const char* sort : {"ascending", "date_desc", "date_asc", "size_asc"}) {
    SCOPED_TRACE(sort);
    testing::internal::CaptureStdout();
    std::vector<std::string> joined;
    // The windows start at 0, 1000 and 2000 and hold 1000, 1000 and 345 images. The one at 3000 is
    // empty and ends the loop, yet still reports the full total.
    for (size_t skip = 0;; skip += kMaxListedEntries) {
      ImagePage page = svc.ListImagesPage("", sort, true, skip);
      EXPECT_EQ(page.total, static_cast<uint64_t>(kImages));
      if (page.images.empty()) break;
      EXPECT_LE(page.images.size(), kMaxListedEntries);
      for (const ImageInfo& img : page.images) joined.push_back(img.RelPath);
    }
    const ImagePage past = svc.ListImagesPage("", sort, true, 100000);
    std::vector<ImageInfo> first = svc.ListImagesPage("", sort, true, 0).images;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(past.images.empty());
    ASSERT_EQ(joined.size(), static_cast<size_t>(kImages));
    EXPECT_EQ(std::set<std::string>(joined.begin(), joined.end()).size(), joined.size());
    // The first window is exactly what the plain listing answers.
    ASSERT_EQ(first.size(), kMaxListedEntries);
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i].RelPath, joined[i]);

    // The file table's windows the same way.
    std::vector<std::string> files;
    for (size_t skip = 0;; skip += kMaxListedEntries) {
      FilePage page = svc.ListFilesPage("", sort, true, skip);
      EXPECT_EQ(page.total, static_cast<uint64_t>(kImages));
      if (page.files.empty()) break;
      for (const FileInfo& f : page.files) files.push_back(f.RelPath);
    }
    const std::vector<FileInfo> firstFiles = svc.ListFilesPage("", sort, true, 0).files;
    ASSERT_EQ(files.size(), static_cast<size_t>(kImages));
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
    for (size_t i = 0; i < firstFiles.size(); ++i) ASSERT_EQ(firstFiles[i].RelPath, files[i]);
  }
}

TEST_F(Listing, FailuresListNothingOrStopTheWalk) {
  const Service svc(root_.string());
  testing::internal::CaptureStdout();
  // Failures go to the standard error stream, apart from the debug lines; a flat listing reports
  // reading, a recursive one walking.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(svc.ListImagesPage("missing", "ascending", false, 0).images.empty());
  EXPECT_TRUE(svc.ListFilesPage("missing", "ascending", true, 0).files.empty());
  EXPECT_TRUE(svc.ListImagesPage(std::string("a\0b", 3), "ascending", true, 0).images.empty());
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string missing = (root_ / "missing").string();
  EXPECT_NE(err.find(" Error reading directory " + missing + ": open " + missing +
                     ": no such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" Error walking directory " + missing + ": open " + missing),
            std::string::npos)
      << err;

  // A subfolder that cannot be opened (here: no descriptor is left for it) stops the walk at once;
  // the files read before it stay in the answer.
  Make("a.png");
  Make("d/b.png");
  Make("e.png");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<ImageInfo> found;
  {
    // The one descriptor goes to the root folder, so opening d fails. e.png comes after d in the
    // walk and is missing from the answer. The limit has to end with this block, since fetching
    // the captured output opens files again.
    const DescriptorLimit oneFree(1);
    found = svc.ListImagesPage("", "ascending", true, 0).images;
  }
  testing::internal::GetCapturedStdout();
  const std::string walkErr = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Rels(found), Names{"a.png"});
  EXPECT_NE(walkErr.find(" Error walking directory " + root_.string() + ": open " +
                         (root_ / "d").string() + ": too many open files\n"),
            std::string::npos)
      << walkErr;
}

// Folders named `name` nested `levels` deep below `root`, made through descriptors one level at a
// time so that neither depth nor path length matters; `fill` may add files to each level.
void MakeChain(const fs::path& root, const std::string& name, int levels,
               const std::function<void(int dirFd, int level)>& fill) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(dir);
  // fill runs levels + 1 times, first for root as level 0 and last for the deepest folder, which
  // gets no child.
  for (int level = 0; level <= levels; ++level) {
    fill(dir.get(), level);
    if (level == levels) break;
    ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
    dir = UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir);
  }
}

// Removes such a chain from the bottom up, climbing through "..".
void RemoveChain(const fs::path& root, const std::string& name) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
  int depth = 0;
  // Goes down until no such subfolder is left, counting the levels passed; dir then holds the
  // deepest one.
  for (UniqueFd next; (next = UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY)));
       ++depth) {
    dir = std::move(next);
  }
  for (; depth > 0; --depth) {
    // closedir closes the descriptor it was given, so it gets a duplicate and dir stays usable for
    // the calls below.
    DIR* files = ::fdopendir(::dup(dir.get()));
    while (const struct dirent* e = ::readdir(files)) {
      if (e->d_type == DT_REG) ::unlinkat(dir.get(), e->d_name, 0);
    }
    ::closedir(files);
    // The folder below is gone by now and the files have just been deleted, so this one is empty,
    // as AT_REMOVEDIR requires. Files in root itself are not touched; TearDown removes them.
    UniqueFd parent(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR), 0);
    dir = std::move(parent);
  }
}

void MakeFile(int dirFd, const char* name, std::string_view data, int64_t mtime) {
  UniqueFd f(::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  ASSERT_TRUE(f);
  ASSERT_EQ(::write(f.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Set after the write, which would move the modification time to now.
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::futimens(f.get(), times), 0);
}

// A folder's entries are read and the folder closed before the walk descends, so depth costs no
// descriptors: a tree far deeper than the free descriptors is listed whole.
TEST_F(Listing, DeepTreesNeedOnlyAFewDescriptors) {
  Names want;
  std::string rel;
  MakeChain(root_, "d", 600, [&](int dir, int level) {
    // Levels 0, 100 and so on up to 600 get a file, seven in all. rel grows after this step, so
    // here it holds the path of the level being filled.
    if (level % 100 == 0) {
      MakeFile(dir, "a.png", "x", 1'600'000'000 + level);
      want.push_back(rel + "a.png");
    }
    rel += "d/";
  });
  const Service svc(root_.string());
  testing::internal::CaptureStdout();
  std::vector<ImageInfo> images;
  std::vector<FileInfo> files;
  {
    const DescriptorLimit fewFree(8);
    images = svc.ListImagesPage("", "ascending", true, 0).images;
    // Starts one folder down, so the file in the root is missing and the first expected path is
    // erased below. The times rise with the level, so sorting by date gives walk order too.
    files = svc.ListFilesPage("d", "date_asc", true, 0).files;
  }
  testing::internal::GetCapturedStdout();
  RemoveChain(root_, "d");
  EXPECT_EQ(Rels(images), want);  // equal names keep walk order
  want.erase(want.begin());
  EXPECT_EQ(Rels(files), want);
}

// Folders are opened by their path below an open ancestor, so a tree whose paths are longer than
// PATH_MAX is listed too.
TEST_F(Listing, PathsLongerThanTheSystemLimit) {
  const std::string name(200, 'n');
  std::string rel, bottom;
  Names want;
  // Each level adds 201 bytes, so level 30 lies at 6030, past the 4096 of Linux, while level 10 at
  // about 2010 is still within it.
  MakeChain(root_, name, 30, [&](int dir, int level) {  // about 6 KB of path
    if (level == 10 || level == 30) {
      MakeFile(dir, "f.txt", "abc", 1'600'000'000);
      want.push_back(rel + "f.txt");
    }
    bottom = rel;
    rel += name + "/";
  });
  const Service svc(root_.string());
  std::vector<FileInfo> files = svc.ListFilesPage("", "size_asc", true, 0).files;
  // Done before the checks, as a failed ASSERT would leave the test with the chain still on disk.
  RemoveChain(root_, name);
  EXPECT_EQ(Rels(files), want);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].Path, root_.string() + "/" + bottom + "f.txt");
  EXPECT_EQ(files[1].Size, 3);
}

}  // namespace
}  // namespace vuzel
