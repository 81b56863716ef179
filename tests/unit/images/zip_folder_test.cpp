/*
 * Builds a small tree on disk, zips a folder of it through Service::ZipFolder and reads the bytes
 * back with libarchive to compare names, contents and order. The archive arrives in pieces through
 * a callback, which the tests use either to collect the output or to fail on purpose. Refused
 * paths must leave the output untouched.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "images/service.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string data;
  bool operator==(const Entry&) const = default;
};

// Used by the test framework when a comparison fails; printing the size keeps the 100000-byte
// entry out of the log.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.name << " (" << e.data.size() << " bytes)";
}

// The reader hands out names in the process's character set; UTF-8 for the time of a read.
class Utf8Locale {
 public:
  // The string returned by setlocale may be overwritten by the next call, so it is copied into
  // old_ before the locale is switched.
  Utf8Locale() : old_(std::setlocale(LC_CTYPE, nullptr)) { std::setlocale(LC_CTYPE, "C.UTF-8"); }
  ~Utf8Locale() { std::setlocale(LC_CTYPE, old_.c_str()); }

 private:
  std::string old_;
};

// The entries of a ZIP archive in order, read back by the library's reader.
std::vector<Entry> ReadZip(const std::string& bytes, std::string* error = nullptr) {
  // Lives until the function returns, so the old locale comes back on both the early and the
  // normal exit.
  const Utf8Locale utf8;
  std::vector<Entry> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // The error text is filled in only when opening fails. A later failure just ends the header
  // loop, and then shows as missing entries in the comparison.
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    if (error) *error = archive_error_string(a);
    archive_read_free(a);
    return out;
  }
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname_utf8(e);
    // A std::string must not be built from a null pointer, so a name that cannot be converted gets
    // a visible placeholder.
    Entry entry{name != nullptr ? name : "(unreadable name)", ""};
    char buf[4096];
    // archive_read_data returns 0 at the end of an entry and a negative value on error; both end
    // the loop.
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) {
      entry.data.append(buf, static_cast<size_t>(n));
    }
    out.push_back(std::move(entry));
  }
  archive_read_free(a);
  return out;
}

class ZipFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders;
    // remove_all clears what an earlier run left behind.
    root_ = fs::path(::testing::TempDir()) / ("zip_folder_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub" / "Photos" / "b-dir");
    fs::create_directories(root_ / "empty");
    Write("sub/Photos/a.png", std::string(100000, 'a'));
    Write("sub/Photos/b-dir/写真.png", "b");
    Write("sub/Photos/.git/config", "[core]");
    Write("outside.txt", "linked");
    // The link to a file is archived with the content of its target. The link to a directory and
    // the pipe below must not appear; dirlink points to its own ancestor, so following it would
    // never end.
    fs::create_symlink(root_ / "outside.txt", root_ / "sub/Photos/link.txt");
    fs::create_symlink(root_ / "sub", root_ / "sub/Photos/dirlink");
    ::mkfifo((root_ / "sub/Photos/pipe").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& data) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }
  // Appends to out and does not clear it, so a caller that reuses the string must empty it first.
  Status Zip(const std::string& rel, std::string& out) {
    return Service(root_.string()).ZipFolder(rel, [&out](std::string_view d) {
      out.append(d);
      return Ok();
    });
  }

  fs::path root_;
};

TEST_F(ZipFolder, EntriesInWalkOrderBelowTheFolderName) {
  std::string zip;
  ASSERT_TRUE(Zip("sub/Photos", zip).ok());
  std::string error;
  EXPECT_EQ(ReadZip(zip, &error), (std::vector<Entry>{{"Photos/", ""},
                                                      {"Photos/.git/", ""},
                                                      {"Photos/.git/config", "[core]"},
                                                      {"Photos/a.png", std::string(100000, 'a')},
                                                      {"Photos/b-dir/", ""},
                                                      {"Photos/b-dir/写真.png", "b"},
                                                      {"Photos/link.txt", "linked"}}))
      << error;
  // The run of 100000 equal letters would alone exceed this limit if it were stored as it is.
  EXPECT_LT(zip.size(), 10000u);  // compressed

  zip.clear();
  ASSERT_TRUE(Zip("empty", zip).ok());
  EXPECT_EQ(ReadZip(zip), (std::vector<Entry>{{"empty/", ""}}));
}

TEST_F(ZipFolder, RefusalsWriteNothing) {
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"", "ルートディレクトリまたは無効なパスは指定できません"},
      {".", "ルートディレクトリまたは無効なパスは指定できません"},
      {"../x", "不正なパスです: ../x"},
      {"outside.txt", "ディレクトリではありません: outside.txt"},
      {"nope", "stat " + (root_ / "nope").string() + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    std::string zip;
    Status s = Zip(c.rel, zip);
    ASSERT_FALSE(s.ok()) << c.rel;
    EXPECT_EQ(s.error().message(), c.want);
    // The path is checked before the first byte reaches the sink, so a caller can still send an
    // error reply in place of an archive.
    EXPECT_TRUE(zip.empty()) << c.rel;
  }
}

TEST_F(ZipFolder, SinkFailureStopsTheWalk) {
  int calls = 0;
  Status s = Service(root_.string()).ZipFolder("sub/Photos", [&calls](std::string_view) {
    ++calls;
    return Status(Error("connection reset"));
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "connection reset");
  // One further call after the failure is tolerated, but the sink must not be called on for the
  // rest of the tree.
  EXPECT_LE(calls, 2);
}

}  // namespace
}  // namespace vuzel
