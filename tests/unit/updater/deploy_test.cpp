/*
 * Checks how DeployFiles swaps a staged release into an install folder and how the swap is
 * settled. Until then the replaced entries stay beside the new ones as .old and are listed in
 * .vuzel-update.json; Commit drops them and Rollback puts them back. The fixture builds the
 * installed release, the tests fill staging, and whole folder listings are compared so that a
 * leftover shows. An application bundle is replaced as one item. A separate table covers
 * checkReleaseProgram, which judges the program in a staged release.
 */
#include "updater/deploy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory iterator gives no fixed order. Dot files are listed too, so the
// update record shows up.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteExe(const std::string& path, mode_t mode) {
  WriteFileText(path, "#!/bin/sh\n");
  // Set after writing, because the mode of a newly created file depends on the umask.
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// lstat reports on the entry itself, so a link in place of the file is not followed.
mode_t Perm(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class DeployTest : public ::testing::Test {
 protected:
  // Also called by hand in PreviousFilesStayUntilCommitOrRollback to rebuild the install folder
  // between rounds.
  void SetUp() override {
    // The installed release: executable, front-end and the user's own file.
    WriteFileText(tmp_ / "install/vuzel", "old exe");
    WriteFileText(tmp_ / "install/static/old.js", "old");
    WriteFileText(tmp_ / "install/notes.txt", "mine");
  }
  // An empty top puts the files straight into staging, any other one folder down. Call it once per
  // staging folder: create_symlink throws if main.js is already there.
  void Release(const std::string& top) {
    const std::string root = top.empty() ? tmp_ / "staging" : tmp_ / ("staging/" + top);
    WriteFileText(root + "/vuzel", "new exe");
    fs::permissions(root + "/vuzel", fs::perms(0755));
    WriteFileText(root + "/static/js/app.js", "new");
    fs::create_symlink("js/app.js", root + "/static/main.js");
  }
  // Holds after Commit only. static must list no old.js, so the folder is replaced and not merged,
  // while notes.txt stays because the release has no entry of that name.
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
  auto d = DeployFiles(tmp_ / "staging", tmp_ / "install");
  ASSERT_TRUE(d.ok()) << d.error().message();
  d->Commit();
  ExpectNewRelease();
}

TEST_F(DeployTest, FilesAtTheTopAreTheReleaseAndStaleBackupsAreReplaced) {
  Release("");
  // DeployFiles uses these names itself: .new for the copy being prepared, .old for the entry it
  // replaces. What already stands there must neither stop the update nor end up in the release.
  WriteFileText(tmp_ / "install/static.new/stale", "x");
  WriteFileText(tmp_ / "install/vuzel.old", "older");
  auto d = DeployFiles(tmp_ / "staging", tmp_ / "install");
  ASSERT_TRUE(d.ok()) << d.error().message();
  d->Commit();
  ExpectNewRelease();
}

// The previous release stays beside the new one, named in the record, until the new version has
// shown that it starts; then it goes, or it comes back as it was.
TEST_F(DeployTest, PreviousFilesStayUntilCommitOrRollback) {
  const std::string in = tmp_ / "install";
  // Staging is filled once and deployed in both rounds, so DeployFiles has to copy from it and
  // leave it whole.
  Release("vuzel");
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    fs::remove_all(in);
    SetUp();
    struct stat st {};
    ::lstat((in + "/vuzel").c_str(), &st);
    // A rename keeps the inode number, while a copy made beside the old file gets another one.
    const ino_t oldExe = st.st_ino;
    auto d = DeployFiles(tmp_ / "staging", in);
    ASSERT_TRUE(d.ok()) << d.error().message();
    // notes.txt has no .old partner and no place in the record, since the release does not replace
    // it.
    EXPECT_EQ(Names(in), (std::vector<std::string>{".vuzel-update.json", "notes.txt", "static",
                                                   "static.old", "vuzel", "vuzel.old"}));
    EXPECT_EQ(ReadFileText(in + "/vuzel"), "new exe");
    EXPECT_EQ(ReadFileText(in + "/vuzel.old"), "old exe");
    EXPECT_EQ(ReadFileText(in + "/.vuzel-update.json"), R"({"entries":["static","vuzel"]})"
                                                        "\n");
    if (commit) {
      d->Commit();
      ExpectNewRelease();
      continue;
    }
    ASSERT_TRUE(d->Rollback().ok());
    EXPECT_EQ(Names(in), (std::vector<std::string>{"notes.txt", "static", "vuzel"}));
    EXPECT_EQ(ReadFileText(in + "/vuzel"), "old exe");
    ::lstat((in + "/vuzel").c_str(), &st);
    EXPECT_EQ(st.st_ino, oldExe);  // the very file, not a copy
    EXPECT_EQ(Names(in + "/static"), std::vector<std::string>{"old.js"});
  }
}

TEST_F(DeployTest, ANewEntryIsRemovedByARollback) {
  // vuzel is a file here, not a folder, so staging itself is the release. extra has no predecessor
  // to put back, so a rollback must delete it.
  WriteFileText(tmp_ / "staging/vuzel", "new exe");
  WriteFileText(tmp_ / "staging/extra/readme.txt", "new");
  auto d = DeployFiles(tmp_ / "staging", tmp_ / "install");
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d->Rollback().ok());
  EXPECT_EQ(Names(tmp_ / "install"), (std::vector<std::string>{"notes.txt", "static", "vuzel"}));
}

TEST_F(DeployTest, AFailingEntryPutsBackWhatWasSwapped) {
  WriteFileText(tmp_ / "install/a.txt", "old a");
  WriteFileText(tmp_ / "install/z.txt", "old z");
  WriteFileText(tmp_ / "staging/a.txt", "new a");
  WriteFileText(tmp_ / "staging/z.txt", "new z");
  // A legal name whose ".new" form is one character too long for the file system.
  const std::string longName(252, 'm');
  WriteFileText(tmp_ / ("staging/" + longName), "x");
  auto s = DeployFiles(tmp_ / "staging", tmp_ / "install");
  ASSERT_FALSE(s.ok());
  // rfind with position 0 tests for a prefix; the system's reason that follows is left open.
  EXPECT_EQ(s.error().message().rfind("failed to copy file " + (tmp_ / ("staging/" + longName)), 0),
            0u)
      << s.error().message();
  // A release half deployed is neither version: the entries swapped before go back.
  EXPECT_EQ(ReadFileText(tmp_ / "install/a.txt"), "old a");
  EXPECT_EQ(ReadFileText(tmp_ / "install/z.txt"), "old z");
  EXPECT_EQ(Names(tmp_ / "install"),
            (std::vector<std::string>{"a.txt", "notes.txt", "static", "vuzel", "z.txt"}));
}

TEST_F(DeployTest, TopLevelLinksAreDeployedAsLinks) {
  WriteFileText(tmp_ / "staging/vuzel", "new exe");
  // A check that follows links would report this one as missing, since its target does not exist;
  // it has to be deployed all the same.
  fs::create_symlink("/nonexistent/target", tmp_ / "staging/dangling");
  fs::create_symlink("vuzel", tmp_ / "staging/current");
  auto d = DeployFiles(tmp_ / "staging", tmp_ / "install");
  ASSERT_TRUE(d.ok());
  d->Commit();
  EXPECT_EQ(fs::read_symlink(tmp_ / "install/dangling"), "/nonexistent/target");
  EXPECT_EQ(fs::read_symlink(tmp_ / "install/current"), "vuzel");
}

TEST_F(DeployTest, ApplicationBundleIsReplacedAsAWhole) {
  WriteFileText(tmp_ / "apps/Vuzel.app/Contents/old", "old");
  // The staged bundle may have another name: Other.app is accepted and ends up as Vuzel.app. A
  // folder without the .app ending is refused.
  struct Case {
    std::string staged_name;
    bool ok;
  } cases[] = {{"Vuzel.app", true}, {"Other.app", true}, {"NotABundle", false}};
  for (const auto& c : cases) {
    fs::remove_all(tmp_ / "staging");
    // The text is the bundle's own name, so the second round cannot pass on what the first one
    // installed.
    WriteFileText(tmp_ / ("staging/" + c.staged_name + "/Contents/new"), c.staged_name);
    auto s = DeployFiles(tmp_ / "staging", tmp_ / "apps/Vuzel.app");
    EXPECT_EQ(s.ok(), c.ok) << c.staged_name;
    if (!c.ok) {
      EXPECT_EQ(s.error().message().rfind("source application bundle not found in ", 0), 0u);
      continue;
    }
    s->Commit();
    EXPECT_EQ(Names(tmp_ / "apps"), std::vector<std::string>{"Vuzel.app"});
    EXPECT_EQ(Names(tmp_ / "apps/Vuzel.app/Contents"), std::vector<std::string>{"new"});
    EXPECT_EQ(ReadFileText(tmp_ / "apps/Vuzel.app/Contents/new"), c.staged_name);
  }
}

TEST_F(DeployTest, ApplicationBundleComesBackOnRollback) {
  WriteFileText(tmp_ / "apps/Vuzel.app/Contents/old", "old");
  WriteFileText(tmp_ / "staging/Vuzel.app/Contents/new", "new");
  auto d = DeployFiles(tmp_ / "staging", tmp_ / "apps/Vuzel.app");
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d->Rollback().ok());
  // The listing also shows that no backup, prepared copy or record is left beside the bundle.
  EXPECT_EQ(Names(tmp_ / "apps"), std::vector<std::string>{"Vuzel.app"});
  EXPECT_EQ(Names(tmp_ / "apps/Vuzel.app/Contents"), std::vector<std::string>{"old"});
}

// Only a regular file with an execute bit can be restarted into.
TEST(ReleaseProgram, MustBeARegularExecutable) {
  // An empty error means that the program is accepted.
  struct Case {
    std::string name;
    std::function<void(const std::string& release)> make;
    std::string error;
  } cases[] = {
      {"executable", [](const std::string& r) { WriteExe(r + "/vuzel", 0755); }, ""},
      {"owner only", [](const std::string& r) { WriteExe(r + "/vuzel", 0700); }, ""},
      {"mode 0600", [](const std::string& r) { WriteExe(r + "/vuzel", 0600); },
       "the program vuzel in the update package is not executable (mode 0600)"},
      {"link to an executable",
       [](const std::string& r) {
         // The target is a proper executable, so the link alone is the reason for the refusal.
         WriteExe(r + "/real", 0755);
         fs::create_symlink("real", r + "/vuzel");
       },
       "the program vuzel in the update package is a symbolic link"},
      {"folder", [](const std::string& r) { fs::create_directories(r + "/vuzel/vuzel"); },
       "the program vuzel in the update package is not a regular file"},
      {"missing", [](const std::string& r) { WriteExe(r + "/other", 0755); },
       "the update package has no program vuzel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    // Both layouts: the files at the top, and inside one folder named vuzel.
    for (const std::string& release : {tmp / "flat", tmp / "nested/vuzel"}) {
      fs::create_directories(release);
      // In the folder case the flat layout becomes flat/vuzel/vuzel, where flat/vuzel is itself
      // taken as the release; the nested one becomes nested/vuzel/vuzel/vuzel. The program is a
      // folder in both.
      c.make(release);
      // The function gets the staging folder, not the release, and has to find the nested one
      // itself.
      const std::string staging = release == tmp / "flat" ? tmp / "flat" : tmp / "nested";
      Status s = checkReleaseProgram(staging);
      EXPECT_EQ(s.ok() ? "" : s.error().message(), c.error) << release;
    }
  }
}

}  // namespace
}  // namespace vuzel
