/*
 * Runs ApplyUpdate from the manifest to the installed files against a local HTTP server. The
 * fixture lays out an old installation under tmp_, and Publish serves a package together with a
 * latest.json that names it. Apply then runs the update, and the tests look at the install folder,
 * the error text and the leftovers. TMPDIR points to a folder inside tmp_, so that temporary files
 * left by an update can be seen. A successful result is ended with Commit or Rollback before the
 * files are checked.
 */
#include "updater/apply.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/sha256.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "updater/latest_info.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  EXPECT_TRUE(h.Update(data).ok());
  return *h.HexDigest();
}

// Passed to ApplyUpdate as the running version: offers of 9.9.9 and 1.30 are accepted, v1.29.9 is
// refused as older.
constexpr std::string_view kRunning = "v1.30.0";

class ApplyUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old ? old : "";
    // tmp_ was made when the fixture was constructed, so it lies under the original TMPDIR. The
    // folder must exist from the start, because TempEmpty throws on a missing one even if an
    // update stops early.
    fs::create_directories(tmp_ / "tmp");
    ::setenv("TMPDIR", (tmp_ / "tmp").c_str(), 1);
    WriteFileText(tmp_ / "install/vuzel", "old exe");
    WriteFileText(tmp_ / "install/static/index.html", "old page");
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }

  // Serves `package` under `path` with a manifest listing it under `key`.
  void Publish(const std::string& key, const std::string& path, const std::string& package,
               std::string checksum, const std::string& version = "9.9.9") {
    server_.Set("/downloads/" + path, {.body = package});
    server_.Set("/downloads/latest.json",
                {.body = fmt::format(R"({{"version": "{}", "packages": {{"{}": "{}"}},
                                        "checksums": {{"{}": "{}"}}}})",
                                     version, key, path, path, checksum)});
  }
  Result<Deployment> Apply() {
    return ApplyUpdate(server_.url("/downloads/"), kRunning, tmp_ / "install");
  }
  // The count of two, vuzel and static, also catches backups, half-copied entries or a record left
  // beside them.
  bool InstallUntouched() const {
    return ReadFileText(tmp_ / "install/vuzel") == "old exe" &&
           ReadFileText(tmp_ / "install/static/index.html") == "old page" &&
           std::distance(fs::directory_iterator(tmp_ / "install"), {}) == 2;
  }
  bool TempEmpty() const { return fs::is_empty(tmp_ / "tmp"); }

  TempFolder tmp_;
  std::string old_tmpdir_;
  TestHttpServer server_;
};

// The program needs its execute bit here, since a package whose vuzel has none is refused.
const std::vector<ArchiveItem> kRelease = {
    {.name = "vuzel/vuzel", .content = "new exe", .mode = 0755},
    {.name = "vuzel/static/index.html", .content = "new page"},
};

TEST_F(ApplyUpdateTest, InstallsAVerifiedPackage) {
  // The second round lists the package under the system's name alone and gives it an upper-case
  // suffix, so the other form of key and a .zip ending in either case are covered too.
  for (auto [key, path, format] :
       {std::tuple{PlatformPackageKey(), std::string("v/vuzel.tar.gz"), ArchiveFormat::kTarGz},
        std::tuple{std::string(UpdateOS()), std::string("v/VUZEL.ZIP"), ArchiveFormat::kZip}}) {
    SCOPED_TRACE(path);
    // The first round leaves the new program installed; without the old text back in place the
    // second round could pass without replacing it.
    WriteFileText(tmp_ / "install/vuzel", "old exe");
    const std::string package = BuildArchive(kRelease, format);
    Publish(key, path, package, Sha256Hex(package));
    auto s = Apply();
    ASSERT_TRUE(s.ok()) << s.error().message();
    s->Commit();
    EXPECT_EQ(ReadFileText(tmp_ / "install/vuzel"), "new exe");
    EXPECT_EQ(ReadFileText(tmp_ / "install/static/index.html"), "new page");
    EXPECT_EQ(server_.hits("/downloads/" + path), 1);
    EXPECT_TRUE(TempEmpty());
  }
}

TEST_F(ApplyUpdateTest, RefusesBeforeTouchingTheInstallFolder) {
  const std::string good = BuildArchive(kRelease, ArchiveFormat::kTarGz);
  // The first entry is harmless and the second leads out, so extraction may already have begun
  // when it is refused; TempEmpty shows that nothing of it stays.
  const std::string evil = BuildArchive(
      {{.name = "vuzel", .content = "new exe"}, {.name = "../evil.txt", .content = "evil"}},
      ArchiveFormat::kZip);
  const std::string key = PlatformPackageKey();
  // Adds the same page to each program variant, so the packages differ only in their program.
  auto release = [](std::vector<ArchiveItem> program) {
    program.push_back({.name = "vuzel/static/index.html", .content = "new page"});
    return BuildArchive(program, ArchiveFormat::kTarGz);
  };
  // A link keeps its target in content: vuzel points to an executable file and is still refused
  // for being a link.
  const std::string linked = release(
      {{.name = "vuzel/real", .content = "new exe", .mode = 0755},
       {.name = "vuzel/vuzel", .content = "real", .mode = 0777, .type = ArchiveItem::kSymlink}});
  const std::string notExecutable =
      release({{.name = "vuzel/vuzel", .content = "new exe", .mode = 0600}});
  const std::string noProgram = release({});
  // Rows without a version offer 9.9.9, which is newer than kRunning, so something other than the
  // version refuses them. In the last row blanks and the v are all there is, which counts as no
  // version.
  struct Case {
    std::string key, path, package, checksum, error, version = "9.9.9";
  } cases[] = {
      {"windows_amd64", "w.zip", good, Sha256Hex(good),
       "no update package found for architecture " + key + " in latest.json"},
      {key, "p.tar.gz", good, "  ", "checksum for package p.tar.gz is missing in latest.json"},
      {key, "p.tar.gz", good, std::string(64, 'f'),
       "download/verify failed: checksum mismatch: got " + Sha256Hex(good) + ", want " +
           std::string(64, 'f')},
      {key, "evil.zip", evil, Sha256Hex(evil),
       "extraction failed: illegal file path in zip archive: ../evil.txt"},
      // Anything but .zip is read as gzip-compressed tar.
      {key, "evil.tgz.bin", evil, Sha256Hex(evil),
       "extraction failed: failed to create gzip reader: gzip: invalid header"},
      // Nothing to restart into.
      {key, "l.tar.gz", linked, Sha256Hex(linked),
       "refused package: the program vuzel in the update package is a symbolic link"},
      {key, "x.tar.gz", notExecutable, Sha256Hex(notExecutable),
       "refused package: the program vuzel in the update package is not executable (mode 0600)"},
      {key, "n.tar.gz", noProgram, Sha256Hex(noProgram),
       "refused package: the update package has no program vuzel"},
      // Never backwards; the same version may be installed again.
      {key, "p.tar.gz", good, Sha256Hex(good),
       "latest.json offers version 1.29.9, older than the running version 1.30.0", "v1.29.9"},
      {key, "p.tar.gz", good, Sha256Hex(good), "latest.json has no version", " v "},
  };
  for (const auto& c : cases) {
    Publish(c.key, c.path, c.package, c.checksum, c.version);
    auto s = Apply();
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_TRUE(InstallUntouched()) << c.path;
    // Seen from the install folder, ../evil.txt would land here.
    EXPECT_FALSE(fs::exists(tmp_ / "evil.txt"));
    EXPECT_TRUE(TempEmpty()) << c.path;
  }

  server_.Set("/downloads/latest.json", {.status = 404});
  auto s = Apply();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "update check failed: failed to fetch latest.json: HTTP 404");
}

TEST_F(ApplyUpdateTest, TheSameVersionMayBeInstalledAgain) {
  const std::string package = BuildArchive(kRelease, ArchiveFormat::kTarGz);
  // 1.30 is not taken as older than v1.30.0, although it lacks the v and the third part.
  Publish(PlatformPackageKey(), "p.tar.gz", package, Sha256Hex(package), "1.30");
  auto s = Apply();
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_TRUE(s->Rollback().ok());
  EXPECT_TRUE(InstallUntouched());
}

}  // namespace
}  // namespace vuzel
