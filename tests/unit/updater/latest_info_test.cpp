/*
 * Pins how a release manifest is read, how version strings are ordered and which package is picked
 * for the running platform. compareVersions runs over a table in both argument orders,
 * ParseLatestInfo over one good manifest and six bad texts, and choosePackagePath over package
 * maps built from the platform's own key. The tests share no state.
 */
#include "updater/latest_info.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(CompareVersions, DottedNumbersWithOptionalV) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.29.0", "1.30.0", -1},
      {"v1.30.0", "1.30.0", 0},
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"1.2.0-beta", "1.2.0", 0},  // the last part is not a whole integer: 0
      {"1.2.1-beta", "1.2.0", 0},
      {"2", "10", -1},
      {"+3.0", "3", 0},  // a leading sign is allowed
      {"-1", "0", -1},
      {"+-1", "0", 0},  // but only one
      {"vv1", "0", 0},  // only one "v" is dropped
      {"", "0.0.1", -1},
      {"1.99999999999999999999", "1.0", 0},  // out of range reads as 0
      {"1..2", "1.0.2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The swapped call must give the negated result: 1.10 against 1.9 is 1, so 1.9 against 1.10
    // must be -1.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(LatestInfo, ParsesTheManifestByTheReadingRules) {
  auto info = ParseLatestInfo(R"({"Version": "v1.31.0", "released_at": "2026-02-01",
      "packages": {"linux_amd64": "vuzel-linux.tar.gz", "windows_amd64": "vuzel.zip"},
      "checksums": {"vuzel-linux.tar.gz": "AB12"}, "linux": "dl/vuzel.tar.gz",
      "windows": "dl/vuzel.zip", "extra": [1, 2]})");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Version, "v1.31.0");
  EXPECT_EQ(info->ReleasedAt, "2026-02-01");
  EXPECT_EQ(info->Packages.size(), 2u);
  EXPECT_EQ(info->Checksums.at("vuzel-linux.tar.gz"), "AB12");
  EXPECT_EQ(info->Linux, "dl/vuzel.tar.gz");
  EXPECT_EQ(info->Windows, "dl/vuzel.zip");

  // A wrong type under a known key, a top-level array, cut-off JSON and plain HTML each fail the
  // whole parse.
  for (std::string bad : {R"({"version": 1.3})", R"({"packages": ["a"]})",
                          R"({"checksums": {"a": 5}})", "[]", "{", "<html>"}) {
    auto r = ParseLatestInfo(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(r.error().message().rfind("failed to decode latest.json: ", 0), 0u)
        << r.error().message();
  }
}

TEST(LatestInfo, PackageChoiceTriesOsArchThenOs) {
  const std::string key = PlatformPackageKey();
  const std::string os(UpdateOS());
  EXPECT_EQ(key.rfind(os + "_", 0), 0u) << key;
  // An empty path under the exact key counts as absent, so the third row falls back to the entry
  // for the plain OS name.
  struct Case {
    std::map<std::string, std::string> packages;
    std::string want;
  } cases[] = {
      {{{key, "a.tar.gz"}, {os, "b.tar.gz"}}, "a.tar.gz"},
      {{{os, "b.tar.gz"}}, "b.tar.gz"},
      {{{key, ""}, {os, "b.tar.gz"}}, "b.tar.gz"},
      {{{"windows_amd64", "w.zip"}, {"windows", "w.zip"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    LatestInfo info;
    info.Packages = c.packages;
    EXPECT_EQ(choosePackagePath(info), c.want);
  }
}

}  // namespace
}  // namespace vuzel
