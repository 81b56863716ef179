// Entry point: one start of the program becomes a running server, a browser pointed at an
// instance that already runs, or an error message with a non-zero exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/banner.h"
#include "app/server.h"
#include "app/shutdown_queue.h"
#include "base/console.h"
#include "base/flags.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/config_store.h"
#include "platform/browser.h"
#include "platform/exe_path.h"
#include "platform/fd_limit.h"
#include "platform/restart.h"
#include "platform/tcp_probe.h"
#include "updater/install_dir.h"
#include "updater/update_url.h"
#include "web/web_context.h"

namespace vuzel {
namespace {

constexpr const char* kBuildEnv = VUZEL_BUILD_ENV;
constexpr const char* kUpdateBaseURL = VUZEL_UPDATE_BASE_URL;

[[noreturn]] void Exit(int status) {
  std::fflush(nullptr);
  // Background tasks (connection threads, jobs) are not waited for.
  std::_Exit(status);
}

[[noreturn]] void Fail(const std::string& message) {
  ConsoleErr(fmt::format("エラー: {}\n", message));
  Exit(1);
}

int Run(int argc, char** argv) {
  const std::string version(TrimSpace(VUZEL_VERSION));
  (void)RaiseOpenFileLimit();
  // Started by a restart, the old instance still listens until this one reports that it does.
  const bool restarted = TakeRestartHandover();

  // 1. Leftovers of an earlier self-update; silent either way. Started by a restart, the old
  // instance still owns its update's previous files: it removes them once this one listens, or
  // puts them back should this one fail.
  if (!restarted) (void)CleanupOldFiles("");

  // 2. Bundle layout: a Resources directory beside the executable's directory.
  bool bundle_layout = false;
  if (auto exe = ExecutablePath(); exe.ok()) {
    std::string resources =
        (std::filesystem::path(*exe).parent_path() / ".." / "Resources").string();
    struct stat st {};
    if (::stat(resources.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      [[maybe_unused]] int rc = ::chdir(resources.c_str());
      bundle_layout = true;
    }
  }

  // 3. Flags.
  std::string config_flag;
  int64_t port_flag = 0;
  bool open_flag = false;
  FlagSet flags(argc > 0 ? argv[0] : "vuzel");
  flags.String("config", &config_flag, "path to config file (overrides standard location)");
  flags.Int("port", &port_flag, "port to run the server on (overrides config.json)");
  flags.Bool("open", &open_flag, "open browser on start");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string flag_output;
  switch (flags.Parse(args, flag_output)) {
    case FlagSet::Outcome::kOk:
      break;
    case FlagSet::Outcome::kHelp:
      ConsoleErr(flag_output);
      Exit(0);
    case FlagSet::Outcome::kError:
      ConsoleErr(flag_output);
      Exit(2);
  }

  // 4.
  if (!config_flag.empty()) SetConfigFile(config_flag);

  // 5-8. Banner and the update server check, before the configuration is read.
  PrintVersionBanner(version);
  const char* expected = std::getenv("VUZEL_EXPECTED_UPDATE_BASE_URL");
  if (Status s = ValidateExpectedBaseURL(expected ? expected : "", kUpdateBaseURL); !s) {
    Fail(s.error().message());
  }
  PrintBuildBanner(kBuildEnv, kUpdateBaseURL);

  // 9-10. Configuration and its protection report.
  auto loaded = LoadConfigWithReport();
  if (!loaded.ok()) Fail(loaded.error().message());
  Config config = std::move(loaded->config);
  if (loaded->report) {
    for (const auto& c : loaded->report->Changes) {
      ConsoleOut(fmt::format("設定権限を修正しました: {} ({:04o} -> {:04o})\n", c.Path, c.Before,
                             c.After));
    }
    for (const auto& w : loaded->report->Warnings) ConsoleErr(fmt::format("警告: {}\n", w));
  }

  // 11. A port from the command line changes this process only.
  if (port_flag > 0) config.Port = port_flag;

  // 12.
  auto browser_url = config.BrowserURL();
  if (!browser_url.ok()) Fail(browser_url.error().message());
  auto dial = config.DialAddress();
  if (!dial.ok()) Fail(dial.error().message());

  // 13. Anything that accepts a connection there counts as a running instance.
  if (!restarted && ProbeTCP(*dial, std::chrono::milliseconds(200))) {
    ConsoleOut(fmt::format("既存のVuzelインスタンスを検出しました。ブラウザで表示します: {}\n",
                           *browser_url));
    OpenBrowser(*browser_url);
    Exit(0);
  }

  // 14-15. Saves edit the record re-read from config.json, so the -port override stays in memory.
  auto store = std::make_shared<ConfigStore>(config);
  auto limiter = std::make_shared<loginLimiter>();
  auto ctx = std::make_shared<WebContext>(config.Name, version, store, limiter);
  auto shutdown_queue = std::make_shared<ShutdownQueue>();
  Server server(store, ctx, version, shutdown_queue);
  server.SetAutoOpenBrowser(bundle_layout || open_flag);
  server.StartWithLogging();
  Exit(0);
}

}  // namespace
}  // namespace vuzel

int main(int argc, char** argv) { return vuzel::Run(argc, argv); }
