#include "updater/deploy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t Perm(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class DeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed release: executable, front-end and the user's own file.
    WriteFileText(tmp_ / "install/vuzel", "old exe");
    WriteFileText(tmp_ / "install/static/old.js", "old");
    WriteFileText(tmp_ / "install/notes.txt", "mine");
  }
  void Release(const std::string& top) {
    const std::string root = top.empty() ? tmp_ / "staging" : tmp_ / ("staging/" + top);
    WriteFileText(root + "/vuzel", "new exe");
    fs::permissions(root + "/vuzel", fs::perms(0755));
    WriteFileText(root + "/static/js/app.js", "new");
    fs::create_symlink("js/app.js", root + "/static/main.js");
  }
  void ExpectNewRelease() {
    const std::string in = tmp_ / "install";
    EXPECT_EQ(Names(in), (std::vector<std::string>{"notes.txt", "static", "vuzel"}));
    EXPECT_EQ(ReadFileText(in + "/vuzel"), "new exe");
    EXPECT_EQ(Perm(in + "/vuzel"), 0755u);
    EXPECT_EQ(Names(in + "/static"), (std::vector<std::string>{"js", "main.js"}));
    EXPECT_EQ(fs::read_symlink(in + "/static/main.js"), "js/app.js");
    EXPECT_EQ(ReadFileText(in + "/notes.txt"), "mine");
  }

  TempFolder tmp_;
};

TEST_F(DeployTest, AFolderNamedVuzelAtTheTopIsTheRelease) {
  Release("vuzel");
  ASSERT_TRUE(DeployFiles(tmp_ / "staging", tmp_ / "install").ok());
  ExpectNewRelease();
}

TEST_F(DeployTest, FilesAtTheTopAreTheReleaseAndStaleBackupsAreReplaced) {
  Release("");
  WriteFileText(tmp_ / "install/static.new/stale", "x");
  WriteFileText(tmp_ / "install/vuzel.old", "older");
  ASSERT_TRUE(DeployFiles(tmp_ / "staging", tmp_ / "install").ok());
  ExpectNewRelease();
}

TEST_F(DeployTest, AFailingEntryStopsTheDeploymentAndKeepsWhatWasSwapped) {
  WriteFileText(tmp_ / "install/a.txt", "old a");
  WriteFileText(tmp_ / "install/z.txt", "old z");
  WriteFileText(tmp_ / "staging/a.txt", "new a");
  WriteFileText(tmp_ / "staging/z.txt", "new z");
  // A legal name whose ".new" form is one character too long for the file system.
  const std::string longName(252, 'm');
  WriteFileText(tmp_ / ("staging/" + longName), "x");
  Status s = DeployFiles(tmp_ / "staging", tmp_ / "install");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("failed to copy file " + (tmp_ / ("staging/" + longName)), 0),
            0u)
      << s.error().message();
  EXPECT_EQ(ReadFileText(tmp_ / "install/a.txt"), "new a");
  EXPECT_EQ(ReadFileText(tmp_ / "install/z.txt"), "old z");
  EXPECT_EQ(Names(tmp_ / "install"),
            (std::vector<std::string>{"a.txt", "notes.txt", "static", "vuzel", "z.txt"}));
}

TEST_F(DeployTest, TopLevelLinksAreDeployedAsLinks) {
  WriteFileText(tmp_ / "staging/vuzel", "new exe");
  fs::create_symlink("/nonexistent/target", tmp_ / "staging/dangling");
  fs::create_symlink("vuzel", tmp_ / "staging/current");
  ASSERT_TRUE(DeployFiles(tmp_ / "staging", tmp_ / "install").ok());
  EXPECT_EQ(fs::read_symlink(tmp_ / "install/dangling"), "/nonexistent/target");
  EXPECT_EQ(fs::read_symlink(tmp_ / "install/current"), "vuzel");
}

TEST_F(DeployTest, ApplicationBundleIsReplacedAsAWhole) {
  WriteFileText(tmp_ / "apps/Vuzel.app/Contents/old", "old");
  struct Case {
    std::string staged_name;
    bool ok;
  } cases[] = {{"Vuzel.app", true}, {"Other.app", true}, {"NotABundle", false}};
  for (const auto& c : cases) {
    fs::remove_all(tmp_ / "staging");
    WriteFileText(tmp_ / ("staging/" + c.staged_name + "/Contents/new"), c.staged_name);
    Status s = DeployFiles(tmp_ / "staging", tmp_ / "apps/Vuzel.app");
    EXPECT_EQ(s.ok(), c.ok) << c.staged_name;
    if (!c.ok) {
      EXPECT_EQ(s.error().message().rfind("source application bundle not found in ", 0), 0u);
      continue;
    }
    EXPECT_EQ(Names(tmp_ / "apps"), std::vector<std::string>{"Vuzel.app"});
    EXPECT_EQ(Names(tmp_ / "apps/Vuzel.app/Contents"), std::vector<std::string>{"new"});
    EXPECT_EQ(ReadFileText(tmp_ / "apps/Vuzel.app/Contents/new"), c.staged_name);
  }
}

}  // namespace
}  // namespace vuzel
