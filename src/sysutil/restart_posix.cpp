#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "sysutil/exe_path.h"
#include "sysutil/restart.h"
#include "sysutil/service_notify.h"
#include "util/fs_ops.h"
#include "util/log.h"
#include "util/strings.h"

extern char** environ;

namespace vuzel {

namespace {

// Names the old process for the new one; removed from the environment as soon as it is read.
constexpr const char* kParentEnv = "VUZEL_RESTARTED_FROM";

std::mutex g_hook_mu;
RestartHook g_hook;

std::vector<std::string> OwnArguments() {
  auto cmdline = fsops::ReadFile("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!cmdline.ok()) return args;
  const std::string& raw = *cmdline;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      args.emplace_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < raw.size()) args.emplace_back(raw.substr(start));
  return args;
}

}  // namespace

std::vector<std::string> filterPortFlag(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "-port" || a == "--port") {
      ++i;  // and its value
      continue;
    }
    if (HasPrefix(a, "-port=") || HasPrefix(a, "--port=")) continue;
    out.push_back(a);
  }
  return out;
}

void defaultRestartProcess() {
  // The install path: after an update, the file just deployed there is the new version, while
  // /proc/self/exe would name the old file that was renamed away.
  auto exe = StartupExecutablePath();
  if (!exe.ok()) {
    Logf("再起動エラー: 実行ファイルのパスを取得できません: {}", exe.error().message());
    std::_Exit(0);
  }
  std::vector<std::string> args = filterPortFlag(OwnArguments());
  if (!args.empty()) args.erase(args.begin());
  std::vector<char*> argv;
  std::string program = *exe;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The same environment plus the marker; built by hand because setenv is not safe while other
  // threads may read the environment.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!HasPrefix(*e, std::string(kParentEnv) + "=")) env_store.emplace_back(*e);
  }
  env_store.push_back(std::string(kParentEnv) + "=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    Logf("再起動エラー: 新しいプロセスを起動できません ({}): {}", program, std::strerror(rc));
  } else if (Status s = NotifyServiceManager(fmt::format("MAINPID={}", pid)); !s) {
    // Under systemd the new instance becomes the service's main process; otherwise the
    // manager would take our exit for the service's end and stop the new instance too.
    Logf("再起動エラー: サービスマネージャーへの通知に失敗しました: {}", s.error().message());
  }
  std::_Exit(0);
}

void SetRestartHook(RestartHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

void RestartProcess() {
  RestartHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook) {
    hook();
    return;
  }
  defaultRestartProcess();
}

void WaitForRestartedParent() {
  const char* value = std::getenv(kParentEnv);
  if (value == nullptr) return;
  const pid_t parent = static_cast<pid_t>(std::atol(value));
  ::unsetenv(kParentEnv);
  // The old instance exits right after starting us; once it has, we are no longer its child.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::getppid() == parent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vuzel
