/*
 * Zips folders through Service::ZipFolder and inspects the bytes handed to the sink. Zip() gathers
 * the stream in a string; ReadZip() takes it apart with libarchive for names and contents, while
 * CentralNames() reads the raw records where the flags matter. The fixture's tree holds the
 * awkward entries: links to a file and to a parent folder, a named pipe and a hidden folder. Tests
 * on encodings, broken links and great depth add trees of their own beside it. Entry order is part
 * of what is checked, so the walk must stay sorted.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "base/remove_tree.h"
#include "library/service.h"
#include "support/deep_tree.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string data;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  // Prints the size in place of the data, since a failed comparison would otherwise dump the
  // 100000 bytes of a.png.
  return os << e.name << " (" << e.data.size() << " bytes)";
}

// The reader hands out names in the process's character set; UTF-8 for the time of a read.
class Utf8Locale {
 public:
  // The old name is copied into a string before the switch, because a later setlocale call may
  // overwrite the buffer the first one returned. The setting belongs to the whole process, not to
  // the thread.
  Utf8Locale() : old_(std::setlocale(LC_CTYPE, nullptr)) { std::setlocale(LC_CTYPE, "C.UTF-8"); }
  ~Utf8Locale() { std::setlocale(LC_CTYPE, old_.c_str()); }

 private:
  std::string old_;
};

// The entries of a ZIP archive in order, read back by the library's reader.
std::vector<Entry> ReadZip(const std::string& bytes, std::string* error = nullptr) {
  const Utf8Locale utf8;
  std::vector<Entry> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // Only a failure to open fills the error text. Damage further in ends the loop below early and
  // shows as a shorter list of entries.
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    if (error) *error = archive_error_string(a);
    archive_read_free(a);
    return out;
  }
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // The name is null when it cannot be converted to UTF-8; the placeholder makes such an entry
    // fail the comparison instead of crashing the test.
    const char* name = archive_entry_pathname_utf8(e);
    Entry entry{name != nullptr ? name : "(unreadable name)", ""};
    char buf[4096];
    // Stops at 0 for the end of the data and at a negative value for an error, so a damaged entry
    // shows up with too little data.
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
    root_ = fs::path(::testing::TempDir()) / ("zip_folder_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub" / "Photos" / "b-dir");
    fs::create_directories(root_ / "empty");
    Write("sub/Photos/a.png", std::string(100000, 'a'));
    Write("sub/Photos/b-dir/写真.png", "b");
    Write("sub/Photos/.git/config", "[core]");
    Write("outside.txt", "linked");
    fs::create_symlink(root_ / "outside.txt", root_ / "sub/Photos/link.txt");
    // The target is the parent of Photos, so a walk that followed this link would come back to
    // Photos again and again.
    fs::create_symlink(root_ / "sub", root_ / "sub/Photos/dirlink");
    ::mkfifo((root_ / "sub/Photos/pipe").c_str(), 0600);
  }
  // Some tests leave chains up to 20000 folders deep, so the removal goes through RemoveTree, and
  // a failure to clean up fails the test.
  void TearDown() override { EXPECT_TRUE(RemoveTree(root_.string()).ok()); }
  void Write(const std::string& rel, const std::string& data) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the data is in the file before
    // any test zips it.
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }
  // Appends each piece to the caller's string and does not clear it first. After a failure the
  // string holds whatever had been sent by then, which is how the refusals can be shown to write
  // nothing.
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
  // Names sort by bytes, which puts ".git" ahead of "a.png". The linked file appears with its
  // target's contents, while the linked folder and the pipe are absent. A pipe opened for reading
  // could block for want of a writer.
  EXPECT_EQ(ReadZip(zip, &error), (std::vector<Entry>{{"Photos/", ""},
                                                      {"Photos/.git/", ""},
                                                      {"Photos/.git/config", "[core]"},
                                                      {"Photos/a.png", std::string(100000, 'a')},
                                                      {"Photos/b-dir/", ""},
                                                      {"Photos/b-dir/写真.png", "b"},
                                                      {"Photos/link.txt", "linked"}}))
      << error;
  EXPECT_LT(zip.size(), 10000u);  // compressed

  // The sink appends, so the first archive has to go before the string is used again.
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
    // The message says which check refused the path: the root itself, a path that leaves it, a
    // file, or a name that does not exist.
    EXPECT_EQ(s.error().message(), c.want);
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
  // One more call after the failing one is tolerated, as closing the archive may still flush; a
  // walk that went on would make many.
  EXPECT_LE(calls, 2);
}

// Name and general purpose flags of each central directory record, read straight from the bytes.
std::vector<std::pair<std::string, uint16_t>> CentralNames(const std::string& zip) {
  std::vector<std::pair<std::string, uint16_t>> out;
  auto u16 = [&zip](size_t at) {
    // Little-endian. The casts to unsigned char keep bytes from 0x80 upwards from being
    // sign-extended into the upper half.
    return static_cast<uint16_t>(static_cast<unsigned char>(zip[at]) |
                                 static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  // A record has 46 fixed bytes before its name, and the size check keeps those within the string
  // before any field is read.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos && at + 46 <= zip.size();
       at = zip.find("PK\x01\x02", at + 46)) {
    const size_t nameLen = u16(at + 28);
    out.emplace_back(zip.substr(at + 46, nameLen), u16(at + 8));
    // Skips the variable parts: name, extra field and comment. The loop step adds the fixed 46, so
    // the next search begins right behind this record and cannot match inside a name.
    at += nameLen + u16(at + 30) + u16(at + 32);
  }
  return out;
}

TEST_F(ZipFolder, Utf8FlagOnlyOnUtf8Names) {
  // These bytes are not valid UTF-8, so the name has to be stored as it is and without the flag.
  // It also fixes the order checked below: "p" is 0x70, this name starts with 0x83 and 写 with
  // 0xE5.
  const std::string sjis = "\x83\x65\x83\x58\x83\x67.png";  // テスト in Shift-JIS
  fs::create_directories(root_ / "mixed");
  Write("mixed/" + sjis, "s");
  Write("mixed/写真.png", "u");
  Write("mixed/plain.png", "p");
  std::string zip;
  ASSERT_TRUE(Zip("mixed", zip).ok());
  constexpr uint16_t kUtf8 = 0x800;
  const auto names = CentralNames(zip);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], (std::pair<std::string, uint16_t>{"mixed/", names[0].second}));
  EXPECT_EQ(names[1].first, "mixed/plain.png");
  EXPECT_EQ(names[1].second & kUtf8, 0);
  EXPECT_EQ(names[2].first, "mixed/" + sjis);
  EXPECT_EQ(names[2].second & kUtf8, 0);
  EXPECT_EQ(names[3].first, "mixed/写真.png");
  EXPECT_EQ(names[3].second & kUtf8, kUtf8);
}

TEST_F(ZipFolder, UnreachableLinksAreLeftOutAndTheWalkGoesOn) {
  fs::create_directories(root_ / "links");
  // The links fail in different ways: one points to itself, two point to each other, one has no
  // target and one leads through a regular file as if it were a folder. z.txt sorts behind them
  // all, so its entry proves that the walk went on.
  fs::create_symlink("loop", root_ / "links" / "loop");
  fs::create_symlink("ping", root_ / "links" / "pong");
  fs::create_symlink("pong", root_ / "links" / "ping");
  fs::create_symlink("nowhere", root_ / "links" / "dangling");
  fs::create_symlink("z.txt/x", root_ / "links" / "through-a-file");
  Write("links/a.txt", "a");
  Write("links/z.txt", "z");
  std::string zip;
  Status s = Zip("links", zip);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(ReadZip(zip),
            (std::vector<Entry>{{"links/", ""}, {"links/a.txt", "a"}, {"links/z.txt", "z"}}));
}

TEST_F(ZipFolder, DeepTreeComplete) {
  // Every level's name repeats the levels above, so the archive grows with the square of the
  // depth; this depth keeps it small while a recursive walk would hold thousands of frames.
  constexpr int kLevels = 3000;
  fs::create_directories(root_ / "deep");
  ASSERT_TRUE(MakeDeepChain((root_ / "deep").string(), kLevels, "d", "leaf.txt", "bottom"));
  Write("deep/z.txt", "after");
  std::string zip;
  Status s = Zip("deep", zip);
  ASSERT_TRUE(s.ok()) << s.error().message().substr(0, 200);
  const std::vector<Entry> entries = ReadZip(zip);
  // The three extra entries are "deep/" itself, leaf.txt and z.txt. Index 0 is the top folder and
  // index i the folder i levels down, so the deepest one sits at kLevels.
  ASSERT_EQ(entries.size(), static_cast<size_t>(kLevels) + 3);
  std::string name = "deep";
  for (int i = 0; i < kLevels; ++i) name += "/d";
  EXPECT_EQ(entries[kLevels], (Entry{name + "/", ""}));
  EXPECT_EQ(entries[kLevels + 1], (Entry{name + "/leaf.txt", "bottom"}));
  EXPECT_EQ(entries[kLevels + 2], (Entry{"deep/z.txt", "after"}));
}

TEST_F(ZipFolder, NamesLongerThanTheFormatAllowsAreLeftOut) {
  // 255-byte names: about 256 levels fit into the 65535 bytes a name may have; the rest of a
  // chain 20000 levels deep is left out, and what follows the chain is still there.
  const std::string level(255, 'n');
  fs::create_directories(root_ / "long");
  ASSERT_TRUE(MakeDeepChain((root_ / "long").string(), 20000, level, "leaf.txt", "x"));
  Write("long/z.txt", "after");
  std::string zip;
  Status s = Zip("long", zip);
  ASSERT_TRUE(s.ok()) << s.error().message().substr(0, 200);
  const std::vector<Entry> entries = ReadZip(zip);
  // Makes sure the index size() - 2 used below cannot wrap around.
  ASSERT_GT(entries.size(), 3u);
  // The prefix "long/" takes 5 bytes and each level 256 with its slash. 65530 / 256 gives 255
  // levels, ending at 65285 bytes; one more would need 65541. The 2 stands for "long/" and z.txt,
  // and leaf.txt lies far too deep to be listed.
  EXPECT_EQ(entries.size(), 2 + (65535 - 5) / 256);
  EXPECT_LE(entries[entries.size() - 2].name.size(), 65535u);
  EXPECT_EQ(entries.back(), (Entry{"long/z.txt", "after"}));
}

}  // namespace
}  // namespace vuzel
