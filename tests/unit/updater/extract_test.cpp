/*
 * Checks that ExtractZip and ExtractTarGz unpack archives and let no entry reach beyond the
 * destination. The fixture's Extract builds an archive from a list of items, writes it to disk and
 * unpacks it into dest, next to an outside folder with one known file. The tests then compare
 * contents, modes and folder listings, or the error. Limits on entries and bytes go through the
 * same helper, while unreadable archives are handed to the two functions directly.
 */
#include "updater/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using Item = ArchiveItem;

class ExtractTest : public ::testing::Test {
 protected:
  // Writes the archive and extracts it into a fresh "dest" beside an "outside" folder.
  Status Extract(const std::vector<Item>& items, ArchiveFormat format, ExtractLimits limits = {}) {
    // dest is removed but not made again, so the extraction has to create it.
    fs::remove_all(tmp_ / "dest");
    fs::remove_all(tmp_ / "outside");
    fs::create_directories(tmp_ / "outside");
    // The name is the one entry OutsideNames should report, and the text shows whether something
    // was written through a link.
    WriteFileText(tmp_ / "outside/keep.txt", "keep");
    const std::string archive = tmp_ / "pkg";
    WriteFileText(archive, BuildArchive(items, format));
    return format == ArchiveFormat::kZip ? ExtractZip(archive, tmp_ / "dest", limits)
                                         : ExtractTarGz(archive, tmp_ / "dest", limits);
  }
  std::vector<std::string> OutsideNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_ / "outside")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  static mode_t Perm(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
  }

  TempFolder tmp_;
};

TEST_F(ExtractTest, UnpacksFilesFoldersAndLinksOfBothFormats) {
  for (ArchiveFormat format : {ArchiveFormat::kZip, ArchiveFormat::kTarGz}) {
    SCOPED_TRACE(format == ArchiveFormat::kZip ? "zip" : "tar.gz");
    ASSERT_TRUE(Extract({{.name = "vuzel/", .mode = 0755, .type = Item::kDir},
                         {.name = "vuzel/vuzel", .content = "ELF", .mode = 0700},
                         {.name = "vuzel/static/js/app.js", .content = "js", .mode = 0640},
                         {.name = "vuzel/zero", .content = "z", .mode = 0},
                         {.name = "vuzel/._app.js", .content = "fork"},
                         {.name = "/rooted.txt", .content = "r"},
                         {.name = "vuzel/current", .content = "static", .type = Item::kSymlink}},
                        format)
                    .ok());
    const std::string d = tmp_ / "dest";
    EXPECT_EQ(ReadFileText(d + "/vuzel/vuzel"), "ELF");
    EXPECT_EQ(Perm(d + "/vuzel/vuzel"), 0755u);  // any execute bit: 0755
    EXPECT_EQ(ReadFileText(d + "/vuzel/static/js/app.js"), "js");
    // Without an execute bit the archive's mode is kept, as 0640 here. A mode of 0 would leave an
    // unreadable file, so the next check expects 0644.
    EXPECT_EQ(Perm(d + "/vuzel/static/js/app.js"), 0640u);
    EXPECT_EQ(Perm(d + "/vuzel/zero"), 0644u);
    // Names that begin with ._ are the side files macOS adds for extra attributes; they are
    // skipped without an error.
    EXPECT_FALSE(fs::exists(d + "/vuzel/._app.js"));
    EXPECT_EQ(ReadFileText(d + "/rooted.txt"), "r");  // a rooted name stays below the folder
    if (format == ArchiveFormat::kTarGz) {
      EXPECT_EQ(fs::read_symlink(d + "/vuzel/current"), "static");
    } else {
      // symlink_status looks at the link itself, so even a dangling one would be found. A link in
      // a zip archive is left out, while the tar form creates it.
      EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/vuzel/current")));
    }
  }
}

TEST_F(ExtractTest, RefusesEveryWayOutOfTheDestination) {
  // Names are judged by where they lead, not by how they begin: a/../../evil.txt goes down one
  // folder and up two, so it ends beside dest.
  struct Case {
    const char* label;
    ArchiveFormat format;
    std::vector<Item> items;
    std::string error;
  } cases[] = {
      {"zip parent",
       ArchiveFormat::kZip,
       {{.name = "ok.txt"}, {.name = "../evil.txt"}},
       "illegal file path in zip archive: ../evil.txt"},
      {"tar parent",
       ArchiveFormat::kTarGz,
       {{.name = "a/../../evil.txt"}},
       "illegal file path in archive: a/../../evil.txt"},
      {"tar folder",
       ArchiveFormat::kTarGz,
       {{.name = "../x/", .type = Item::kDir}},
       "illegal file path in archive: ../x/"},
      {"tar link out",
       ArchiveFormat::kTarGz,
       {{.name = "../link", .content = "/", .type = Item::kSymlink}},
       "illegal file path in archive: ../link"},
      // A link to the outside that a later entry would be written through.
      {"through link",
       ArchiveFormat::kTarGz,
       {{.name = "out", .content = "../outside", .type = Item::kSymlink},
        {.name = "out/evil.txt", .content = "evil"}},
       "illegal file path in archive: out/evil.txt"},
      {"folder through link",
       ArchiveFormat::kTarGz,
       {{.name = "out", .content = "../outside", .type = Item::kSymlink},
        {.name = "out/sub/", .type = Item::kDir}},
       "illegal file path in archive: out/sub/"},
  };
  for (const auto& c : cases) {
    Status s = Extract(c.items, c.format);
    ASSERT_FALSE(s.ok()) << c.label;
    // In the two cases with a link named out, the link itself is accepted; the error names the
    // later entry that would pass through it.
    EXPECT_EQ(s.error().message(), c.error) << c.label;
    // The full listing also catches a folder made through the link, which a look for evil.txt
    // would miss.
    EXPECT_EQ(OutsideNames(), std::vector<std::string>{"keep.txt"}) << c.label;
    EXPECT_FALSE(fs::exists(tmp_ / "evil.txt")) << c.label;
  }
}

TEST_F(ExtractTest, LinksAreReplacedNotWrittenThroughAndHardLinksSkipped) {
  // keep.txt comes first as a link to the outside file and then as a regular file. Opening the
  // second for writing while the link still stood would overwrite the outside file, so the link
  // has to be removed first.
  ASSERT_TRUE(
      Extract({{.name = "keep.txt", .content = "../outside/keep.txt", .type = Item::kSymlink},
               {.name = "keep.txt", .content = "inside"},
               {.name = "hard", .content = "../outside/keep.txt", .type = Item::kHardlink}},
              ArchiveFormat::kTarGz)
          .ok());
  EXPECT_EQ(ReadFileText(tmp_ / "outside/keep.txt"), "keep");
  EXPECT_EQ(ReadFileText(tmp_ / "dest/keep.txt"), "inside");
  EXPECT_FALSE(fs::is_symlink(tmp_ / "dest/keep.txt"));
  // The hard link is passed over, and the extraction as a whole still succeeds.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "dest/hard")));
}

TEST_F(ExtractTest, BoundsOnEntriesAndUnpackedBytes) {
  std::vector<Item> many;
  for (int i = 0; i < 6; ++i) many.push_back({.name = "f" + std::to_string(i), .content = "x"});
  for (ArchiveFormat format : {ArchiveFormat::kZip, ArchiveFormat::kTarGz}) {
    // The limit is inclusive: the same six entries fail with 5 and pass with 6.
    Status s = Extract(many, format, {.maxEntries = 5});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "archive has more than 5 entries");
    EXPECT_TRUE(Extract(many, format, {.maxEntries = 6}).ok());

    // Highly compressible content: the bound counts what is written, not what is declared.
    s = Extract({{.name = "a", .content = std::string(600, '0')},
                 {.name = "b", .content = std::string(600, '0')}},
                format, {.maxBytes = 1000});
    // Each file of 600 bytes is below the limit by itself; only the sum of 1200 exceeds 1000, so
    // the count has to run on across entries.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "archive unpacks to more than 1000 bytes");
  }
}

TEST_F(ExtractTest, UnreadableArchivesFailWithTheirStepNamed) {
  const std::string missing = tmp_ / "missing";
  const std::string plain = tmp_ / "plain.txt";
  WriteFileText(plain, "not an archive at all");
  // The header is complete, so the gzip reader is created and the failure comes later, while the
  // tar is read. The explicit length of 10 is needed because the header contains NUL bytes.
  const std::string bad_tar = tmp_ / "bad.tar.gz";
  // A gzip stream that holds no tar.
  WriteFileText(bad_tar, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "garbage");
  const std::string d = tmp_ / "dest";
  // The extractions run while the table is being built, so the files they read must be written
  // before it.
  struct Case {
    Status status;
    std::string prefix;
  } cases[] = {
      {ExtractZip(missing, d), "failed to open zip archive: open " + missing},
      {ExtractZip(plain, d), "failed to open zip archive: "},
      {ExtractTarGz(missing, d), "failed to open archive: open " + missing},
      {ExtractTarGz(plain, d), "failed to create gzip reader: gzip: invalid header"},
      {ExtractTarGz(bad_tar, d), "error reading tar archive: "},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.prefix;
    // Only the start is compared, since the rest may be a reason given by the system or a library.
    EXPECT_EQ(c.status.error().message().rfind(c.prefix, 0), 0u) << c.status.error().message();
  }
}

}  // namespace
}  // namespace vuzel
