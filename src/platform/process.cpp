#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "platform/env_path.h"

extern char** environ;

namespace vuzel {

using Clock = std::chrono::steady_clock;

// What the process object, its reaper thread and its stop callbacks share. The leader is reaped
// only under `mu` and only by Wait: until then its id stays taken (a zombie still holds it), so a
// signal to the group can never reach a stranger that inherited the number.
struct Process::State {
  std::mutex mu;
  std::condition_variable cv;
  pid_t pid = -1;
  bool exited = false;
  bool reaped = false;
  bool stopRequested = false;
  Context::Reason stopReason = Context::Reason::kNone;
  Clock::time_point stopAt;
  StopMode mode = StopMode::kKill;
  std::chrono::milliseconds killDelay{0};
  ContextPtr escalation;  // the timer of the SIGKILL that follows an interrupt

  int signalGroupLocked(int sig) {
    if (reaped) return ESRCH;
    return ::kill(-pid, sig) == 0 ? 0 : errno;
  }
};

namespace {

constexpr std::chrono::milliseconds kPollInterval{200};

struct SignalName {
  int sig;
  const char* name;
};

constexpr SignalName kSignalNames[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGSEGV, "segmentation fault"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
    {SIGUSR1, "user defined signal 1"},
    {SIGUSR2, "user defined signal 2"},
};

Error AlreadyFinished() { return Error("os: process already finished"); }

Status StatusFromErrno(int err) {
  if (err == 0) return Ok();
  if (err == ESRCH) return AlreadyFinished();
  return Error::FromErrno(err);
}

// SIGINT to the group, SIGKILL when refused; 0 or the errno of the last attempt.
int interruptGroupLocked(Process::State& st) {
  int err = st.signalGroupLocked(SIGINT);
  if (err != 0 && err != ESRCH) err = st.signalGroupLocked(SIGKILL);
  return err;
}

void requestStop(const std::shared_ptr<Process::State>& st, Context::Reason reason) {
  bool escalate = false;
  {
    std::lock_guard lock(st->mu);
    if (st->stopRequested || st->reaped) return;
    st->stopRequested = true;
    st->stopReason = reason;
    st->stopAt = Clock::now();
    if (st->mode == StopMode::kKill) {
      st->signalGroupLocked(SIGKILL);
    } else {
      escalate = interruptGroupLocked(*st) == 0;
    }
  }
  st->cv.notify_all();
  if (!escalate) return;
  // Registered outside the lock: a timer that has already run out calls back at once.
  ContextPtr timer = Context::WithTimeout(nullptr, st->killDelay);
  std::weak_ptr<Process::State> weak = st;
  timer->OnDone([weak] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      s->signalGroupLocked(SIGKILL);
    }
  });
  ContextPtr late;
  {
    std::lock_guard lock(st->mu);
    // Already reaped: Wait has looked for a timer to stop and found none.
    if (st->reaped) {
      late = std::move(timer);
    } else {
      st->escalation = std::move(timer);
    }
  }
  if (late) late->Cancel();
}

// A pipe whose ends are close-on-exec and above the standard descriptors, so that a dup2 onto 0,
// 1 or 2 in the child always makes a fresh, inheritable descriptor.
Status makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", "", errno);
  UniqueFd r(fds[0]), w(fds[1]);
  for (UniqueFd* fd : {&r, &w}) {
    if (fd->get() > STDERR_FILENO) continue;
    int moved = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return Error::FromErrno("pipe", "", errno);
    fd->reset(moved);
  }
  readEnd = std::move(r);
  writeEnd = std::move(w);
  return Ok();
}

// RAII for the two posix_spawn records.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ok = false;
  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ok = true;
  }
  ~SpawnSetup() {
    if (!ok) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Connects child descriptor `target` as `mode` says; `childEnd` is the pipe end for kPipe.
int connectStream(posix_spawn_file_actions_t* fa, int target, StdStream mode, int childEnd) {
  switch (mode) {
    case StdStream::kInherit:
      return 0;
    case StdStream::kNull:
      return posix_spawn_file_actions_addopen(fa, target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case StdStream::kPipe:
      return posix_spawn_file_actions_adddup2(fa, childEnd, target);
  }
  return EINVAL;
}

// The child starts with every signal at its default action and none blocked, whatever this
// server has set up for itself.
int resetSignals(posix_spawnattr_t* attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  }
  int rc = posix_spawnattr_setsigmask(attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr, &defaults);
  // Group 0: the child leads a new group named by its own id.
  if (rc == 0) rc = posix_spawnattr_setpgroup(attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  return rc;
}

std::string pathOf(const std::optional<std::vector<std::string>>& env) {
  if (!env) {
    const char* p = std::getenv("PATH");
    return p ? p : "";
  }
  for (const std::string& e : *env) {
    if (HasPrefix(e, "PATH=")) return e.substr(5);
  }
  return "";
}

// write() that reports EPIPE instead of raising SIGPIPE, whatever the process's disposition.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t written = ::write(fd, data, n);
  const int err = errno;
  if (written < 0 && err == EPIPE && !wasPending) {
    const timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return written;
}

}  // namespace

Command ShellCommand(std::string line) {
  Command cmd;
  cmd.Args = {"/bin/sh", "-c", std::move(line)};
  return cmd;
}

std::string ExitStatus::Message() const {
  if (Signal != 0) {
    for (const SignalName& s : kSignalNames) {
      if (s.sig == Signal) return fmt::format("signal: {}", s.name);
    }
    return fmt::format("signal: {}", Signal);
  }
  if (Code != 0) return fmt::format("exit status {}", Code);
  if (TimedOut) return "context deadline exceeded";
  if (Canceled) return "context canceled";
  return "";
}

Result<std::unique_ptr<Process>> Process::Start(Command cmd) {
  if (cmd.Args.empty()) return Error("exec: no command");
  if (cmd.Ctx && cmd.Ctx->Done()) return Error(cmd.Ctx->Err());

  std::string program = cmd.Args[0];
  if (program.find('/') == std::string::npos) {
    program = LookPath(program, pathOf(cmd.Env));
    if (program.empty()) {
      return Errorf("exec: \"{}\": executable file not found in $PATH", cmd.Args[0]);
    }
  }
  if (!cmd.Dir.empty()) {
    struct stat st {};
    if (::stat(cmd.Dir.c_str(), &st) != 0) return Error::FromErrno("chdir", cmd.Dir, errno);
    if (!S_ISDIR(st.st_mode)) return Error::FromErrno("chdir", cmd.Dir, ENOTDIR);
  }

  std::unique_ptr<Process> p(new Process());
  UniqueFd childIn, childOut, childErr;
  if (cmd.Stdin == StdStream::kPipe) {
    if (Status s = makePipe(childIn, p->stdin_); !s) return s.error();
  }
  if (cmd.Stdout == StdStream::kPipe) {
    if (Status s = makePipe(p->stdout_, childOut); !s) return s.error();
  }
  if (cmd.Stderr == StdStream::kPipe && !cmd.StderrToStdout) {
    if (Status s = makePipe(p->stderr_, childErr); !s) return s.error();
  }

  SpawnSetup setup;
  if (!setup.ok) return Error("posix_spawn: out of memory");
  posix_spawn_file_actions_t* fa = &setup.actions;
  int rc = connectStream(fa, STDIN_FILENO, cmd.Stdin, childIn.get());
  if (rc == 0) rc = connectStream(fa, STDOUT_FILENO, cmd.Stdout, childOut.get());
  if (rc == 0) {
    rc = cmd.StderrToStdout ? posix_spawn_file_actions_adddup2(fa, STDOUT_FILENO, STDERR_FILENO)
                            : connectStream(fa, STDERR_FILENO, cmd.Stderr, childErr.get());
  }
  if (rc == 0 && !cmd.Dir.empty()) rc = posix_spawn_file_actions_addchdir_np(fa, cmd.Dir.c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing of ours beyond the three streams leaks into the child, even a descriptor some
  // library opened without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa, STDERR_FILENO + 1);
#endif
  if (rc == 0) rc = resetSignals(&setup.attr);
  if (rc != 0) return Error::FromErrno("posix_spawn", "setup", rc);

  std::vector<char*> argv;
  for (std::string& a : cmd.Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (cmd.Env) {
    for (std::string& e : *cmd.Env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), fa, &setup.attr, argv.data(),
                     cmd.Env ? envp.data() : environ);
  if (rc != 0) return Error::FromErrno("fork/exec", program, rc);

  p->pid_ = pid;
  p->state_ = std::make_shared<State>();
  p->state_->pid = pid;
  p->state_->mode = cmd.Stop;
  p->state_->killDelay = cmd.KillDelay;
  // Learns of the exit without reaping (WNOWAIT): Wait reaps under the lock.
  p->reaper_ = std::thread([st = p->state_] {
    siginfo_t info{};
    while (::waitid(P_PID, st->pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(st->mu);
      st->exited = true;
    }
    st->cv.notify_all();
  });

  if (cmd.TimeLimit) {
    p->ctx_ = Context::WithTimeout(cmd.Ctx, *cmd.TimeLimit);
    p->ownCtx_ = true;
  } else {
    p->ctx_ = cmd.Ctx;
  }
  if (p->ctx_) {
    std::weak_ptr<State> weak = p->state_;
    p->ctxCallback_ = p->ctx_->OnDone([weak, ctx = p->ctx_.get()] {
      if (auto st = weak.lock()) requestStop(st, ctx->reason());
    });
  }
  return p;
}

Process::~Process() {
  if (status_ || !state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->signalGroupLocked(SIGKILL);
  }
  Wait();
}

ExitStatus Process::Wait() {
  if (status_) return *status_;
  ExitStatus status;
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->exited; });
    // After a stop, whatever the leader left running in its group goes with it (background jobs
    // of a script ignore SIGINT).
    if (state_->stopRequested) state_->signalGroupLocked(SIGKILL);
    int raw = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
    if (r == pid_ && WIFEXITED(raw)) {
      status.Code = WEXITSTATUS(raw);
    } else if (r == pid_ && WIFSIGNALED(raw)) {
      status.Signal = WTERMSIG(raw);
    }
    if (state_->stopRequested) {
      status.Canceled = state_->stopReason == Context::Reason::kCanceled;
      status.TimedOut = state_->stopReason == Context::Reason::kDeadlineExceeded;
    }
  }
  if (reaper_.joinable()) reaper_.join();
  if (ctx_) {
    ctx_->RemoveCallback(ctxCallback_);
    // Ends our own deadline's timer thread; a caller's context is left alone.
    if (ownCtx_) ctx_->Cancel();
  }
  ContextPtr escalation;
  {
    std::lock_guard lock(state_->mu);
    escalation = std::move(state_->escalation);
  }
  if (escalation) escalation->Cancel();
  status_ = status;
  return status;
}

Status Process::Interrupt() {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return AlreadyFinished();
  return StatusFromErrno(interruptGroupLocked(*state_));
}

Status Process::Kill() {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return AlreadyFinished();
  return StatusFromErrno(state_->signalGroupLocked(SIGKILL));
}

bool Process::StopOverdue() const {
  std::lock_guard lock(state_->mu);
  return state_->stopRequested && state_->exited &&
         Clock::now() - state_->stopAt >= state_->killDelay;
}

Status sendInterruptSignal(Process& p) { return p.Interrupt(); }

Result<RunResult> RunCommand(Command cmd, std::string_view input, size_t outputLimit) {
  if (!input.empty()) cmd.Stdin = StdStream::kPipe;
  Result<std::unique_ptr<Process>> started = Process::Start(std::move(cmd));
  if (!started.ok()) return started.error();
  Process& proc = **started;

  struct Stream {
    UniqueFd fd;
    std::string* out;
  };
  RunResult result;
  UniqueFd in = proc.TakeStdin();
  Stream streams[] = {{proc.TakeStdout(), &result.Stdout}, {proc.TakeStderr(), &result.Stderr}};
  size_t inPos = 0;
  if (in.valid()) {
    if (input.empty()) {
      in.reset();
    } else {
      ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    }
  }

  char buf[64 * 1024];
  for (;;) {
    pollfd fds[3];
    int n = 0;
    int inIndex = -1;
    int streamIndex[2] = {-1, -1};
    if (in.valid()) {
      inIndex = n;
      fds[n++] = {in.get(), POLLOUT, 0};
    }
    for (int i = 0; i < 2; ++i) {
      if (!streams[i].fd.valid()) continue;
      streamIndex[i] = n;
      fds[n++] = {streams[i].fd.get(), POLLIN, 0};
    }
    if (n == 0) break;
    int ready = ::poll(fds, n, static_cast<int>(kPollInterval.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && inIndex >= 0 && fds[inIndex].revents != 0) {
      ssize_t w = writeNoSigpipe(in.get(), input.data() + inPos, input.size() - inPos);
      if (w > 0) inPos += static_cast<size_t>(w);
      // A child that stops reading (EPIPE) simply does not get the rest.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || inPos == input.size()) in.reset();
    }
    for (int i = 0; i < 2; ++i) {
      if (ready <= 0 || streamIndex[i] < 0 || fds[streamIndex[i]].revents == 0) continue;
      ssize_t r = ::read(streams[i].fd.get(), buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        streams[i].fd.reset();
        continue;
      }
      std::string& out = *streams[i].out;
      size_t keep = static_cast<size_t>(r);
      if (outputLimit != 0 && out.size() + keep > outputLimit) {
        keep = outputLimit - out.size();
        result.Truncated = true;
      }
      out.append(buf, keep);
    }
    if (proc.StopOverdue()) break;
  }
  // Whatever ended the loop, a child still writing gets EPIPE rather than blocking the wait.
  in.reset();
  for (Stream& s : streams) s.fd.reset();
  result.Exit = proc.Wait();
  return result;
}

}  // namespace vuzel
