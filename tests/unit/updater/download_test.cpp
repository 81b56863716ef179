/*
 * Checks that a downloaded package is kept only if its SHA-256 digest matches. One table runs
 * DownloadAndVerifyPackage against a local server that answers with a good body, a slow one or an
 * error, and against an address where no server is left. TMPDIR points to the fixture's own
 * folder, which must be empty after each row.
 */
#include "updater/download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/sha256.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  EXPECT_TRUE(h.Update(data).ok());
  return *h.HexDigest();
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Downloads go to a temporary folder of the test's own, so leftovers can be seen.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old ? old : "";
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }
  size_t FilesLeft() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_.path()), {}));
  }

  TempFolder tmp_;
  std::string old_tmpdir_;
  TestHttpServer server_;
};

TEST_F(DownloadTest, KeepsThePackageOnlyWhenTheDigestMatches) {
  const std::string body(200000, 'p');
  const std::string digest = Sha256Hex(body);
  server_.Set("/pkg.tar.gz", {.body = body});
  // The first 100000 bytes go out at once and the rest 2 s later, so a client limited to 500 ms
  // gives up with half the body sent.
  server_.Set("/slow.tar.gz", {.body = body, .pause = 2s});
  server_.Set("/missing.tar.gz", {.status = 404, .body = "no"});
  const std::string url = server_.url("/pkg.tar.gz");
  std::string closed_url;
  {
    // This server stops at the end of the block, which leaves a well-formed address with a closed
    // port.
    TestHttpServer gone;
    closed_url = gone.url("/pkg.tar.gz");
  }
  HttpClient quick(HttpClientOptions{.timeout = 500ms});
  struct Case {
    // The expected digest may be in upper case and have blanks around it.
    std::string url, expected;
    const HttpClient* client;
    int64_t max_bytes;
    std::string error;  // prefix; empty for success
  } cases[] = {
      {url, digest, nullptr, kMaxPackageBytes, ""},
      {url, " \t" + Upper(digest) + "\n", nullptr, kMaxPackageBytes, ""},
      {url, std::string(64, '0'), nullptr, kMaxPackageBytes,
       "checksum mismatch: got " + digest + ", want " + std::string(64, '0')},
      {server_.url("/missing.tar.gz"), digest, nullptr, kMaxPackageBytes,
       "failed to download package: HTTP 404"},
      {closed_url, digest, nullptr, kMaxPackageBytes,
       "failed to download package from " + closed_url + ": Get \"" + closed_url + "\": "},
      {url, digest, nullptr, 1000, "failed to save package: package exceeds 1000 bytes"},
      // The time-out strikes in the middle of the body.
      {server_.url("/slow.tar.gz"), digest, &quick, kMaxPackageBytes, "failed to save package: "},
  };
  for (const auto& c : cases) {
    auto path = DownloadAndVerifyPackage(c.url, c.expected, c.client, c.max_bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(path.ok()) << path.error().message();
      EXPECT_EQ(fs::path(*path).parent_path(), fs::path(tmp_.path()));
      EXPECT_EQ(fs::path(*path).filename().string().rfind("vuzel-update-", 0), 0u) << *path;
      EXPECT_EQ(ReadFileText(*path), body);
      // On success the file is left to the caller, so it is removed here to let the count below be
      // zero for this row too.
      fs::remove(*path);
    } else {
      ASSERT_FALSE(path.ok()) << c.url;
      EXPECT_EQ(path.error().message().rfind(c.error, 0), 0u) << path.error().message();
    }
    EXPECT_EQ(FilesLeft(), 0u) << c.url;
  }
}

}  // namespace
}  // namespace vuzel
