#include "updater/update_url.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "updater/install_dir.h"

namespace vuzel {
namespace {

TEST(UpdateURL, NormalizeAndExpectedCheck) {
  EXPECT_EQ(NormalizeBaseURL("  https://x/downloads "), "https://x/downloads/");
  EXPECT_EQ(NormalizeBaseURL("https://x/downloads/"), "https://x/downloads/");
  EXPECT_EQ(NormalizeBaseURL(" \t"), "");

  struct Case {
    std::string expected, actual, error;
  } cases[] = {
      {"", "", ""},
      {"   ", "https://a/", ""},
      {"https://a/downloads", "https://a/downloads/", ""},
      {"https://a/downloads/", "",
       "このバイナリには UPDATE_BASE_URL が埋め込まれていません (期待値: https://a/downloads/)"},
      {"https://a/", "https://b/",
       "更新参照先がホストの期待値と一致しません (期待値: https://a/, 実際: https://b/)"},
  };
  for (const auto& c : cases) {
    Status s = ValidateExpectedBaseURL(c.expected, c.actual);
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.error) << c.expected;
  }
}

TEST(UpdateURL, BaseURLForChecksAndUpdates) {
  struct Case {
    std::string env, builtIn, want, error;
  } cases[] = {
      {"", "https://dl.example/downloads/", "https://dl.example/downloads/", ""},
      {"http://127.0.0.1:8000", "https://dl.example/downloads/", "http://127.0.0.1:8000/", ""},
      {" http://x/ ", "", " http://x/ /", ""},  // no trimming here
      {"", "", "", "UPDATE_BASE_URL is not configured"},
  };
  for (const auto& c : cases) {
    auto r = ResolveUpdateBaseURL(c.env, c.builtIn);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.error.empty() ? c.want : c.error) << c.env;
  }
}

TEST(InstallDir, CleanupRemovesOnlyUpdateLeftovers) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vuzel-cleanup-" + std::to_string(::getpid()));
  fs::create_directories(dir / "static.old" / "js");
  std::ofstream(dir / "vuzel.old") << "x";
  std::ofstream(dir / "vuzel.new") << "x";
  std::ofstream(dir / "static.old" / "js" / "a.js") << "x";
  std::ofstream(dir / "vuzel") << "x";
  std::ofstream(dir / "notes.older") << "x";
  ASSERT_TRUE(CleanupOldFiles(dir.string()).ok());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.older", "vuzel"}));
  fs::remove_all(dir);
  EXPECT_FALSE(CleanupOldFiles(dir.string()).ok());
}

}  // namespace
}  // namespace vuzel
