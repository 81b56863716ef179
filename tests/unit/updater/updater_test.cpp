/*
 * Checks the rules for the update address and the cleanup of what an update leaves behind. The
 * address tests run in memory: one normalizes and compares addresses, the other picks between the
 * environment value and the built-in one. The cleanup test works on a real folder under the temp
 * directory and rebuilds it before each row, because CleanupOldFiles changes it.
 */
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

  // A blank expected value turns the check off, and in the third row the missing final slash is no
  // mismatch.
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

TEST(InstallDir, CleanupRemovesOnlyWhatTheUpdateRecordNames) {
  namespace fs = std::filesystem;
  // The process id keeps this folder apart from that of another test process running at the same
  // time.
  fs::path dir = fs::temp_directory_path() / ("vuzel-cleanup-" + std::to_string(::getpid()));
  auto write = [&](const std::string& rel, const std::string& text) {
    // ofstream does not create folders, so the parents must exist first.
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel) << text;
  };
  // Lists folders as well as files, which is why static.old/js stands beside static.old/js/a.js in
  // the wanted lists. The record would show up here too, and since no row wants it, cleanup must
  // have removed it.
  auto left = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // These names end like an update's leftovers but belong to the user, so they must survive with
  // their text unchanged.
  const std::vector<std::string> users = {"notes.new", "notes.old", "notes.older"};
  auto setUp = [&] {
    fs::remove_all(dir);
    write("vuzel", "x");
    write("vuzel.old", "x");
    write("vuzel.new", "x");
    write("static.old/js/a.js", "x");  // static itself is missing: the swap was cut short
    for (const auto& u : users) write(u, "mine");
    // The third row's record names "../vuzel-cleanup-outside"; with .old appended that is this
    // file, so it would vanish if such a name were followed.
    write("../vuzel-cleanup-outside.old", "not ours");
  };

  // In the second row vuzel is present, so its .old and .new copies are dropped, while static is
  // missing, so static.old is put back under the name static instead of being deleted.
  struct Case {
    std::string name;
    std::string record;  // empty: none
    std::vector<std::string> want;
  } cases[] = {
      {"no record: nothing of the update's is known",
       "",
       {"notes.new", "notes.old", "notes.older", "static.old", "static.old/js",
        "static.old/js/a.js", "vuzel", "vuzel.new", "vuzel.old"}},
      {"recorded entries",
       R"({"entries": ["static", "vuzel"]})",
       {"notes.new", "notes.old", "notes.older", "static", "static/js", "static/js/a.js", "vuzel"}},
      {"names that leave the folder are ignored",
       R"({"entries": ["..", "../vuzel-cleanup-outside", "/tmp/x", "", "vuzel"]})",
       {"notes.new", "notes.old", "notes.older", "static.old", "static.old/js",
        "static.old/js/a.js", "vuzel"}},
      {"a damaged record names nothing and goes",
       R"({"entries": ["vuzel")",
       {"notes.new", "notes.old", "notes.older", "static.old", "static.old/js",
        "static.old/js/a.js", "vuzel", "vuzel.new", "vuzel.old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setUp();
    if (!c.record.empty()) write(".vuzel-update.json", c.record);
    // A missing or damaged record is not an error; a missing folder is, as the last check shows.
    ASSERT_TRUE(CleanupOldFiles(dir.string()).ok());
    EXPECT_EQ(left(), c.want);
    for (const auto& u : users) {
      std::ifstream in(dir / u);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
    }
    EXPECT_TRUE(fs::exists(dir.parent_path() / "vuzel-cleanup-outside.old"));
  }
  fs::remove_all(dir);
  fs::remove(dir.parent_path() / "vuzel-cleanup-outside.old");
  EXPECT_FALSE(CleanupOldFiles(dir.string()).ok());
}

}  // namespace
}  // namespace vuzel
