/*
 * Exercises a settings change in its two steps: PlanSystemSettings checks a request against the
 * current config and gives a plan, and SaveSystemSettings stores that plan, ends sessions after a
 * password change and claims the restart. The planning test needs no disk. The saving tests share
 * a fixture that points the config path, which is global state, at a temp folder. Root folders and
 * custom paths are saved through the same store, without a plan.
 */
#include "config/system_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_path.h"
#include "config/folder_settings.h"
#include "support/temp_dir.h"

namespace vuzel {
namespace {

// Host check handed to the planner. It refuses a colon, so "x:1" fails, and returns other text
// untrimmed, so the planner itself must drop a blank host.
Result<std::string> keepHost(std::string_view h) {
  if (h.find(':') != std::string_view::npos) return Error::Invalid("bad host");
  return std::string(h);
}

// The bind address has to be valid, because the planner checks the current one too.
Config running() {
  Config c;
  c.Name = "default";
  c.Port = 13180;
  c.BindAddress = "127.0.0.1";
  return c;
}

TEST(PlanSystemSettings, KindsOfRefusal) {
  const Config current = running();
  struct Case {
    const char* name;
    // Port, bind address and allowed hosts, in that order. Port 0 is not refused as too low, so
    // the last two rows fail on their host or address alone.
    SystemSettingsRequest req;
    ErrorKind kind;
  } cases[] = {
      {"port too low", {80, std::nullopt, std::nullopt}, ErrorKind::kInvalid},
      {"port too high", {70000, std::nullopt, std::nullopt}, ErrorKind::kInvalid},
      {"bad host", {0, std::nullopt, std::vector<std::string>{"ok", "x:1"}}, ErrorKind::kInvalid},
      {"bad bind", {0, "not an address", std::nullopt}, ErrorKind::kInvalid},
  };
  for (const auto& c : cases) {
    auto got = PlanSystemSettings(current, c.req, keepHost);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name;
  }
  // The same bad address is the caller's error in a request but an internal one in the stored
  // config. The request is empty, so nothing else can be the cause.
  Config broken = current;
  broken.BindAddress = "not an address";
  auto internal = PlanSystemSettings(broken, {}, keepHost);
  ASSERT_FALSE(internal.ok());
  EXPECT_EQ(internal.error().kind(), ErrorKind::kInternal);

  // Of " ", "a", "a", "b" the blank and the repeat go, leaving "a", "b" in order.
  auto plan = PlanSystemSettings(
      current, {0, std::nullopt, std::vector<std::string>{" ", "a", "a", "b"}}, keepHost);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->allowedHosts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plan->newBind, plan->oldBind);
}

// The folder is a member, so it exists before SetUp and is removed only after TearDown has reset
// the path.
class SystemSettingsSave : public ::testing::Test {
 protected:
  void SetUp() override { SetConfigFile(dir_ / "config.json"); }
  void TearDown() override { SetConfigFile(""); }
  TempFolder dir_;
};

// A change that needs a restart takes the one claim: a second is a conflict; a change that needs
// none does not touch it; a password change ends the sessions.
TEST_F(SystemSettingsSave, RestartClaimAndSessions) {
  ConfigStore store(running());
  sessionStore sessions;
  ASSERT_TRUE(sessions.rotate({}).ok());
  RestartOnce restart([] { return Ok(); });
  // A copy, so all the saves below start from the same config even after the store has been
  // written.
  const Config current = *store.Snapshot();
  auto plan = PlanSystemSettings(current, {}, keepHost);
  ASSERT_TRUE(plan.ok());

  auto quiet = SaveSystemSettings(store, current, *plan, {}, sessions, restart);
  ASSERT_TRUE(quiet.ok()) << quiet.error().message();
  EXPECT_FALSE(quiet->restartNeeded);
  EXPECT_FALSE(restart.Claimed());
  EXPECT_EQ(sessions.size(), 1u);

  const PasswordChange removal{true, "", {}};
  // The plan is the one from the quiet save, so the restart, its reason and the ended sessions all
  // come from the password change.
  auto first = SaveSystemSettings(store, current, *plan, removal, sessions, restart);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->restartNeeded);
  EXPECT_TRUE(first->passwordChanged);
  EXPECT_EQ(first->RestartReasons(),
            std::vector<std::string>{"パスワード変更、プロセスを再起動します..."});
  EXPECT_TRUE(restart.Claimed());
  EXPECT_EQ(sessions.size(), 0u);

  // The same input succeeded a moment ago, so only the claim still held can refuse it.
  auto second = SaveSystemSettings(store, current, *plan, removal, sessions, restart);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), ErrorKind::kConflict);
  EXPECT_EQ(second.error().message(), kRestartUnderWayMessage);
}

TEST_F(SystemSettingsSave, FailedSaveGivesTheClaimBack) {
  ConfigStore store(running());
  sessionStore sessions;
  RestartOnce restart([] { return Ok(); });
  const Config current = *store.Snapshot();
  auto plan = PlanSystemSettings(current, {}, keepHost);
  ASSERT_TRUE(plan.ok());
  // A folder where config.json should be: the save fails.
  std::filesystem::create_directories(dir_ / "config.json");
  // The password change makes this save need the claim; without one, an unclaimed restart at the
  // end would prove nothing.
  auto got = SaveSystemSettings(store, current, *plan, {true, "", {}}, sessions, restart);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(got.error().message(), "設定の保存に失敗しました");
  EXPECT_FALSE(restart.Claimed());
}

TEST_F(SystemSettingsSave, RootFoldersMustBeDirectories) {
  ConfigStore store(running());
  WriteFileText(dir_ / "lib/a.txt", "x");
  auto missing = SaveRootFolders(store, {dir_ / "nope"}, "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::kInvalid);
  auto file = SaveRootFolders(store, {dir_ / "lib/a.txt"}, "");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind(), ErrorKind::kInvalid);
  ASSERT_TRUE(SaveRootFolders(store, {" ", dir_ / "lib/"}, "").ok());
  // Spaces and the trailing slash are cut and the empty entry is dropped, so two inputs give one
  // path.
  auto paths = SaveCustomPaths(store, {" /usr/bin/ ", ""});
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, std::vector<std::string>{"/usr/bin"});
}

}  // namespace
}  // namespace vuzel
