/*
 * Checks where the configuration file is looked for and when an older one is copied. A path set
 * with SetConfigFile comes first, then the environment variable, then a computed default: beside
 * the executable if that directory is writable, otherwise in a managed directory below the user's
 * configuration directory. An executable inside an app bundle uses the managed directory even if
 * its own is writable. The default rule takes the executable path, system name and directory
 * lookup as arguments, so the cases run in a temporary directory on one system.
 */
#include "config/config_path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/exe_path.h"
#include "platform/user_dirs.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

// Returns an empty string if the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied at once, because the pointer from getenv may become invalid when the variable is
    // changed below. old_ stays empty if the variable was not set, which differs from being set to
    // an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

class ConfigPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so tmpl holds the real name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vuzel-path-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The explicit path is global state and would otherwise carry over to the next test.
    SetConfigFile("");
    fs::remove_all(dir_);
  }

  // The lambda owns a copy of the path and does not depend on the fixture.
  UserConfigDirFunc UserDir() const {
    std::string d = dir_ + "/xdg";
    return [d]() -> Result<std::string> { return d; };
  }
  static Result<std::string> NoUserDir() {
    return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }

  std::string dir_;
};

// The system name decides first: the same path counts on darwin only. An element must have text
// before ".app", in either case of letters, and ".." is resolved before the check.
TEST(ConfigPathBundle, IsInsideAppBundle) {
  struct Case {
    std::string path, os;
    bool want;
  } cases[] = {
      {"/Applications/Vuzel.app/Contents/MacOS/vuzel", "darwin", true},
      {"/Applications/Vuzel.APP/Contents/MacOS/vuzel", "darwin", true},
      {"/Applications/Vuzel.app/Contents/MacOS/vuzel", "linux", false},
      {"/Applications/Vuzel.app/Contents/MacOS/vuzel", "windows", false},
      {"/opt/.app/vuzel", "darwin", false},  // ".app" alone is too short
      {"/opt/x.app", "darwin", true},        // the executable's own name counts
      {"/opt/app/vuzel", "darwin", false},
      {"/x/Vuzel.app/../bin/vuzel", "darwin", false},  // cleaned first
      {"Vuzel.app/vuzel", "darwin", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isInsideAppBundle(c.path, c.os), c.want) << c.path;
}

TEST_F(ConfigPathTest, ExplicitPathThenEnvironmentVariable) {
  ScopedEnv env(kConfigPathEnv, dir_ + "/env.json");
  SetConfigFile(dir_ + "/explicit.json");
  auto p = GetConfigFilePath();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, dir_ + "/explicit.json");
  auto loc = resolveConfigLocation();
  ASSERT_TRUE(loc.ok());
  // An empty ManagedDir means that the file is not in the managed directory.
  EXPECT_EQ(loc->ManagedDir, "");

  SetConfigFile("");
  p = GetConfigFilePath();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, dir_ + "/env.json");
}

TEST_F(ConfigPathTest, DefaultIsBesideTheExecutableWhenWritable) {
  // The user directory points into the test directory so that no real legacy file is read.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir_ + "/xdg");
  ScopedEnv env(kConfigPathEnv, std::nullopt);
  // Reset before and after, so that a default found in another test's environment is not used
  // here, nor this one later.
  ResetDefaultConfigLocationForTesting();
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  auto p = GetConfigFilePath();
  ASSERT_TRUE(p.ok()) << p.error().message();
  // Holds only if the directory of the test program is writable.
  EXPECT_EQ(*p, fs::path(*exe).parent_path().string() + "/config.json");
  ResetDefaultConfigLocationForTesting();
}

TEST_F(ConfigPathTest, WritableDirectoryMigratesTheLegacyFile) {
  // Only the directory is created. The executable itself does not exist, as the rule needs just
  // its path.
  const std::string exe = dir_ + "/app/vuzel";
  fs::create_directories(dir_ + "/app");
  const std::string legacy = dir_ + "/xdg/vuzel/config.json";
  WriteText(legacy, R"({"port": 1})");

  auto loc = computeDefaultConfigLocation(exe, "linux", UserDir());
  ASSERT_TRUE(loc.ok()) << loc.error().message();
  EXPECT_EQ(loc->Path, dir_ + "/app/config.json");
  EXPECT_EQ(loc->ManagedDir, "");
  EXPECT_EQ(ReadText(loc->Path), R"({"port": 1})");
  // The old file is copied, not moved.
  EXPECT_TRUE(fs::exists(legacy));
  // The write test leaves nothing behind.
  for (const auto& e : fs::directory_iterator(dir_ + "/app")) {
    EXPECT_EQ(e.path().filename().string().rfind(".vuzel-write-test-", 0), std::string::npos);
  }

  // An existing target is never overwritten.
  WriteText(legacy, R"({"port": 2})");
  // The second run finds config.json from the first, so port 1 stays although the old file now
  // says 2.
  ASSERT_TRUE(computeDefaultConfigLocation(exe, "linux", UserDir()).ok());
  EXPECT_EQ(ReadText(dir_ + "/app/config.json"), R"({"port": 1})");
}

TEST_F(ConfigPathTest, UnwritableDirectoryUsesTheManagedDirectory) {
  const std::string exe = dir_ + "/missing/vuzel";  // a directory that cannot take the write test
  auto loc = computeDefaultConfigLocation(exe, "linux", UserDir());
  ASSERT_TRUE(loc.ok()) << loc.error().message();
  EXPECT_EQ(loc->ManagedDir, dir_ + "/xdg/vuzel");
  EXPECT_EQ(loc->Path, dir_ + "/xdg/vuzel/config.json");

  // With neither place usable there is no fallback, and the message names the directory and the
  // cause.
  auto failed = computeDefaultConfigLocation(exe, "linux", NoUserDir);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "設定ファイルの保存先を決定できません（" + dir_ +
                "/missing に書き込めず、OS の設定ディレクトリも取得できません）: neither "
                "$XDG_CONFIG_HOME nor $HOME are defined");
}

TEST_F(ConfigPathTest, BundleConfigMovesToTheManagedFile) {
  const std::string macos = dir_ + "/Vuzel.app/Contents/MacOS";
  const std::string exe = macos + "/vuzel";
  WriteText(macos + "/config.json", R"({"port": 3})");

  // The darwin argument turns on the bundle rule on whatever system runs the test.
  auto loc = computeDefaultConfigLocation(exe, "darwin", UserDir());
  ASSERT_TRUE(loc.ok()) << loc.error().message();
  EXPECT_EQ(loc->Path, dir_ + "/xdg/vuzel/config.json");
  EXPECT_EQ(ReadText(loc->Path), R"({"port": 3})");
  // The bundle directory is writable here, but a bundle never keeps its configuration inside.
  EXPECT_FALSE(fs::exists(macos + "/.config.json.tmp"));

  WriteText(macos + "/config.json", R"({"port": 4})");
  ASSERT_TRUE(computeDefaultConfigLocation(exe, "darwin", UserDir()).ok());
  // As with the old user file, the copy happens only while the target is missing: port 4 in the
  // bundle does not replace 3.
  EXPECT_EQ(ReadText(loc->Path), R"({"port": 3})");

  auto failed = computeDefaultConfigLocation(exe, "darwin", NoUserDir);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(
      failed.error().message(),
      "macOS アプリバンドル用の設定保存先を取得できません: neither $XDG_CONFIG_HOME nor $HOME "
      "are defined");
}

// An empty XDG_CONFIG_HOME counts as unset and falls back to .config below HOME. A relative one is
// an error, even though HOME could be used.
TEST(ConfigUserDirs, ConfigDirectoryRule) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want, err;
  } cases[] = {
      {"/x/cfg", "/h", "/x/cfg", ""},
      {"", "/h", "/h/.config", ""},
      {std::nullopt, "/h", "/h/.config", ""},
      {"rel/cfg", "/h", "", "path in $XDG_CONFIG_HOME is relative"},
      {std::nullopt, std::nullopt, "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    // Both variables are restored at the end of each round, so the cases do not affect each other.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto r = UserConfigDir();
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

TEST(ConfigUserDirs, HomeFallsBackToThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/somewhere");
    auto r = UserHomeDir();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "/somewhere");
  }
  // UserConfigDir fails without HOME, but UserHomeDir still finds a directory. This needs an entry
  // for the current user in the password database.
  ScopedEnv home("HOME", std::nullopt);
  auto r = UserHomeDir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->empty());
}

TEST(ConfigExecutablePath, ResolvedAbsolutePathOfThisProgram) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_EQ(exe->front(), '/');
  // Tied to the name of the test program, so renaming that program breaks this line.
  EXPECT_EQ(fs::path(*exe).filename(), "vuzel_unit_tests");
  EXPECT_FALSE(fs::is_symlink(*exe));
}

}  // namespace
}  // namespace vuzel
