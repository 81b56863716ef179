#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/fs_ops.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "platform/exe_path.h"
#include "platform/restart.h"
#include "platform/service_notify.h"

extern char** environ;

namespace vuzel {

namespace {

// Names the descriptor through which a restarted process reports that it listens; removed from
// the environment as soon as it is read.
constexpr const char* kHandoverEnv = "VUZEL_RESTART_HANDOVER_FD";
constexpr int kHandoverFd = 3;
// Long enough for a start under a sanitizer build on a busy machine.
constexpr std::chrono::milliseconds kHandoverTimeout{15000};
int g_handover_fd = -1;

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

Status defaultRestartProcess(const std::function<void()>& handedOver) {
  // The install path: after an update, the file just deployed there is the new version, while
  // /proc/self/exe would name the old file that was renamed away.
  auto exe = StartupExecutablePath();
  if (!exe.ok()) {
    return Wrapf(exe.error(), "実行ファイルのパスを取得できません: {}", exe.error().message());
  }
  std::vector<std::string> args = filterPortFlag(OwnArguments());
  if (!args.empty()) args.erase(args.begin());
  std::vector<char*> argv;
  std::string program = *exe;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The new process writes one byte into this pipe once it listens; end of file without it means
  // it has failed.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", "", errno);
  const UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  // The same environment plus the channel; built by hand because setenv is not safe while other
  // threads may read the environment.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!HasPrefix(*e, std::string(kHandoverEnv) + "=")) env_store.emplace_back(*e);
  }
  env_store.push_back(fmt::format("{}={}", kHandoverEnv, kHandoverFd));
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), kHandoverFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.reset();
  if (rc != 0) {
    return Errorf("新しいプロセスを起動できません ({}): {}", program, std::strerror(rc));
  }

  char byte = 0;
  pollfd p{readEnd.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(kHandoverTimeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 1 && ::read(readEnd.get(), &byte, 1) == 1) {
    if (Status s = NotifyServiceManager(fmt::format("MAINPID={}", pid)); !s) {
      // Under systemd the new instance becomes the service's main process; otherwise the
      // manager would take our exit for the service's end and stop the new instance too.
      Logf("再起動エラー: サービスマネージャーへの通知に失敗しました: {}", s.error().message());
    }
    if (handedOver) handedOver();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (ready == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Errorf("新しいプロセスが {} 秒以内に待ち受けを開始しませんでした",
                  kHandoverTimeout.count() / 1000);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Errorf("新しいプロセスが待ち受けを開始できずに終了しました (終了コード {})",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void SetRestartHook(RestartHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

Status RestartProcess(const std::function<void()>& handedOver) {
  RestartHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook) {
    hook();
    if (handedOver) handedOver();
    return Ok();
  }
  return defaultRestartProcess(handedOver);
}

bool TakeRestartHandover() {
  const char* value = std::getenv(kHandoverEnv);
  if (value == nullptr) return false;
  ::unsetenv(kHandoverEnv);
  g_handover_fd = std::atoi(value);
  // Not passed on to anything this process starts.
  if (g_handover_fd >= 0) ::fcntl(g_handover_fd, F_SETFD, FD_CLOEXEC);
  return g_handover_fd >= 0;
}

void ReportListening() {
  if (g_handover_fd < 0) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_handover_fd, &byte, 1);
  ::close(g_handover_fd);
  g_handover_fd = -1;
}

}  // namespace vuzel
