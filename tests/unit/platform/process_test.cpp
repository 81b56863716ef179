#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vuzel-proc-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "greet") << "#!/bin/sh\necho \"hello $1 from $PWD\"\n";
    fs::permissions(dir_ / "bin" / "greet", fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A process that is gone, or a zombie that nobody waits for (as inside a container whose first
// process does not reap), counts as ended.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool EventuallyEnded(pid_t pid) {
  for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
    if (!Running(pid)) return true;
  }
  return false;
}

struct RunCase {
  const char* name;
  std::function<Command(const fs::path& dir)> make;
  std::string input;
  std::string wantStdout;
  std::string wantStderr;
  int wantCode;
  int wantSignal;
  std::string wantMessage;
};

class RunTable : public ProcessTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunTable, CapturesOutputAndStatus) {
  const RunCase& c = GetParam();
  Result<RunResult> r = RunCommand(c.make(dir_), c.input);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Stdout, c.wantStdout);
  EXPECT_EQ(r->Stderr, c.wantStderr);
  EXPECT_EQ(r->Exit.Code, c.wantCode);
  EXPECT_EQ(r->Exit.Signal, c.wantSignal);
  EXPECT_EQ(r->Exit.Message(), c.wantMessage);
  EXPECT_EQ(r->Exit.Success(), c.wantMessage.empty());
  EXPECT_FALSE(r->Truncated);
}

Command Argv(std::vector<std::string> args) {
  Command c;
  c.Args = std::move(args);
  return c;
}

Command Merged(std::string line) {
  Command c = ShellCommand(std::move(line));
  c.StderrToStdout = true;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Process, RunTable,
    ::testing::Values(
        // Each argument reaches the program as one word, whatever it holds.
        RunCase{"argv",
                [](auto&) {
                  return Argv({"printf", "[%s]", "a b", "$(x);`y`", ""});
                },
                "", "[a b][$(x);`y`][]", "", 0, 0, ""},
        RunCase{"shell_line", [](auto&) { return ShellCommand("echo one; echo two"); }, "",
                "one\ntwo\n", "", 0, 0, ""},
        RunCase{"separate_streams",
                [](auto&) { return ShellCommand("echo out; echo err >&2; echo out2"); }, "",
                "out\nout2\n", "err\n", 0, 0, ""},
        RunCase{"merged_streams_in_order",
                [](auto&) { return Merged("echo 1; echo 2 >&2; echo 3; echo 4 >&2"); }, "",
                "1\n2\n3\n4\n", "", 0, 0, ""},
        RunCase{"stdin_input", [](auto&) { return Argv({"cat"}); }, "line one\nline two",
                "line one\nline two", "", 0, 0, ""},
        RunCase{"stdin_null_reads_eof",
                [](auto&) {
                  return Argv({"wc", "-c"});
                },
                "", "0\n", "", 0, 0, ""},
        // Much more than a pipe holds, in both directions and on both streams at once.
        RunCase{"large_both_ways",
                [](auto&) {
                  return ShellCommand("tee /dev/stderr | wc -c; head -c 300000 /dev/zero | wc -c");
                },
                std::string(1 << 20, 'x'), "1048576\n300000\n", std::string(1 << 20, 'x'), 0, 0,
                ""},
        // The child ends without reading its input: the rest is dropped, no SIGPIPE here.
        RunCase{"input_not_read", [](auto&) { return Argv({"true"}); }, std::string(1 << 20, 'y'),
                "", "", 0, 0, ""},
        RunCase{"exit_status", [](auto&) { return Merged("echo failing; exit 3"); }, "",
                "failing\n", "", 3, 0, "exit status 3"},
        RunCase{"killed_by_signal", [](auto&) { return ShellCommand("kill -TERM $$; sleep 5"); },
                "", "", "", -1, SIGTERM, "signal: terminated"},
        RunCase{"environment_list",
                [](auto&) {
                  Command c = ShellCommand("echo \"$A|$B|${HOME-unset}\"");
                  c.Env = std::vector<std::string>{"A=1", "B=two words", "PATH=/usr/bin:/bin"};
                  return c;
                },
                "", "1|two words|unset\n", "", 0, 0, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ProcessTest, ChildPathAndWorkingDirectory) {
  // A bare program name is looked up in the PATH the child gets, and runs in Dir.
  Command c = Argv({"greet", "you"});
  c.Env = std::vector<std::string>{"PATH=" + (dir_ / "bin").string() + ":/bin"};
  c.Dir = dir_.string();
  Result<RunResult> r = RunCommand(c);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Stdout, "hello you from " + dir_.string() + "\n");
}

TEST_F(ProcessTest, StartFailures) {
  auto context = Context::WithCancel(nullptr);
  context->Cancel();
  struct Case {
    const char* name;
    Command cmd;
    std::string wantPrefix;
  } cases[] = {
      {"empty", Command{}, "exec: no command"},
      {"unknown_name", Argv({"no-such-program-here"}),
       "exec: \"no-such-program-here\": executable file not found in $PATH"},
      {"missing_path", Argv({(dir_ / "nothing").string()}),
       "fork/exec " + (dir_ / "nothing").string()},
      {"missing_dir",
       [&] {
         Command c = Argv({"true"});
         c.Dir = (dir_ / "gone").string();
         return c;
       }(),
       "chdir " + (dir_ / "gone").string() + ": no such file or directory"},
      {"context_already_ended",
       [&] {
         Command c = Argv({"true"});
         c.Ctx = context;
         return c;
       }(),
       "context canceled"},
  };
  for (auto& c : cases) {
    Result<RunResult> r = RunCommand(c.cmd);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message().rfind(c.wantPrefix, 0), 0u)
        << c.name << ": " << r.error().message();
  }
}

TEST_F(ProcessTest, OwnProcessGroupAndKill) {
  Result<std::unique_ptr<Process>> p = Process::Start(ShellCommand("sleep 30"));
  ASSERT_TRUE(p.ok()) << p.error().message();
  const pid_t pid = (*p)->pid();
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  ASSERT_TRUE((*p)->Kill().ok());
  ExitStatus s = (*p)->Wait();
  EXPECT_EQ(s.Signal, SIGKILL);
  EXPECT_EQ(s.Message(), "signal: killed");
  EXPECT_FALSE(s.Canceled);
  // Reaped: nothing is left to wait for, and later calls give the same answer.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ((*p)->Wait().Signal, SIGKILL);
  EXPECT_EQ((*p)->Kill().error().message(), "os: process already finished");
  EXPECT_EQ((*p)->Interrupt().error().message(), "os: process already finished");
}

TEST_F(ProcessTest, DestroyedWithoutWaitKillsGroupAndReaps) {
  Command c = ShellCommand("sleep 30 & echo $!; wait");
  Result<std::unique_ptr<Process>> p = Process::Start(c);
  ASSERT_TRUE(p.ok());
  const pid_t pid = (*p)->pid();
  UniqueFd out = (*p)->TakeStdout();
  char buf[32] = {};
  ASSERT_GT(::read(out.get(), buf, sizeof buf - 1), 0);
  const pid_t grandchild = std::atoi(buf);
  p->reset();
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_TRUE(EventuallyEnded(grandchild));
}

// How a stop reaches the process: by cancellation or the time limit, killed at once or
// interrupted first, with what the group does about SIGINT.
struct StopCase {
  const char* name;
  const char* line;
  StopMode mode;
  bool timeLimit;  // else cancelled by hand
  int wantCode;
  int wantSignal;
  std::string wantMessage;
  std::chrono::milliseconds minDuration;
};

class StopTable : public ProcessTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTable, StopsTheWholeGroup) {
  const StopCase& c = GetParam();
  auto ctx = Context::WithCancel(nullptr);
  // The group's last member writes its id: everything it started must end with it.
  Command cmd = ShellCommand(c.line);
  cmd.Stop = c.mode;
  cmd.KillDelay = 300ms;
  if (c.timeLimit) {
    cmd.TimeLimit = 200ms;
  } else {
    cmd.Ctx = ctx;
  }
  // Taken before the canceller starts its wait, so that no run can look shorter than it.
  const auto start = Clock::now();
  std::thread canceler([&] {
    std::this_thread::sleep_for(200ms);
    ctx->Cancel();
  });
  Result<std::unique_ptr<Process>> p = Process::Start(cmd);
  ASSERT_TRUE(p.ok()) << p.error().message();
  UniqueFd out = (*p)->TakeStdout();
  char buf[32] = {};
  ASSERT_GT(::read(out.get(), buf, sizeof buf - 1), 0);
  const pid_t member = std::atoi(buf);
  ExitStatus s = (*p)->Wait();
  const auto took = Clock::now() - start;
  canceler.join();
  EXPECT_EQ(s.Code, c.wantCode);
  EXPECT_EQ(s.Signal, c.wantSignal);
  EXPECT_EQ(s.Message(), c.wantMessage);
  EXPECT_EQ(s.Canceled, !c.timeLimit);
  EXPECT_EQ(s.TimedOut, c.timeLimit);
  EXPECT_GE(took, c.minDuration);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(EventuallyEnded(member));
}

INSTANTIATE_TEST_SUITE_P(
    Process, StopTable,
    ::testing::Values(
        StopCase{"cancel_kills", "sleep 30 & echo $!; wait", StopMode::kKill, false, -1, SIGKILL,
                 "signal: killed", 200ms},
        StopCase{"time_limit_kills", "sleep 30 & echo $!; wait", StopMode::kKill, true, -1, SIGKILL,
                 "signal: killed", 200ms},
        // The shell handles the interrupt itself and exits; its background child (which ignores
        // SIGINT, as background jobs of a script do) is killed with the rest of the group.
        StopCase{"interrupt_handled", "trap 'exit 7' INT; sleep 30 & echo $!; wait",
                 StopMode::kInterrupt, false, 7, 0, "exit status 7", 200ms},
        // Nobody in the group heeds SIGINT: SIGKILL follows after the delay.
        StopCase{"interrupt_ignored_then_killed", "trap '' INT; sleep 30 & echo $!; wait",
                 StopMode::kInterrupt, true, -1, SIGKILL, "signal: killed", 500ms}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ProcessTest, CancelAfterLeaderExitStillEndsWhatHoldsTheOutput) {
  // The shell is done at once; its background child keeps the pipe open until the stop.
  auto ctx = Context::WithCancel(nullptr);
  Command cmd = ShellCommand("sleep 30 & echo started");
  cmd.Ctx = ctx;
  std::thread canceler([&] {
    std::this_thread::sleep_for(300ms);
    ctx->Cancel();
  });
  const auto start = Clock::now();
  Result<RunResult> r = RunCommand(cmd);
  canceler.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Stdout, "started\n");
  EXPECT_EQ(r->Exit.Code, 0);
  EXPECT_TRUE(r->Exit.Canceled);
  EXPECT_FALSE(r->Exit.Success());
  EXPECT_EQ(r->Exit.Message(), "context canceled");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(ProcessTest, OutputHeldOutsideTheGroupIsAbandonedAfterTheDelay) {
  // setsid puts the sleeper out of reach of the group signal; reading stops after KillDelay.
  auto ctx = Context::WithCancel(nullptr);
  Command cmd = ShellCommand("setsid sleep 3 & echo started; wait");
  cmd.Ctx = ctx;
  cmd.KillDelay = 200ms;
  std::thread canceler([&] {
    std::this_thread::sleep_for(200ms);
    ctx->Cancel();
  });
  const auto start = Clock::now();
  Result<RunResult> r = RunCommand(cmd);
  canceler.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Stdout, "started\n");
  EXPECT_TRUE(r->Exit.Canceled);
  EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST_F(ProcessTest, OutputLimitDropsTheRest) {
  Result<RunResult> r = RunCommand(ShellCommand("head -c 100000 /dev/zero | tr '\\0' a"), {}, 1000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Stdout, std::string(1000, 'a'));
  EXPECT_TRUE(r->Truncated);
  EXPECT_TRUE(r->Exit.Success());
}

TEST_F(ProcessTest, InterruptReachesTheGroup) {
  Result<std::unique_ptr<Process>> p =
      Process::Start(ShellCommand("trap 'exit 4' INT; echo ready; sleep 30; echo after"));
  ASSERT_TRUE(p.ok());
  UniqueFd out = (*p)->TakeStdout();
  char buf[16] = {};
  ASSERT_GT(::read(out.get(), buf, sizeof buf - 1), 0);
  ASSERT_TRUE(sendInterruptSignal(**p).ok());
  ExitStatus s = (*p)->Wait();
  EXPECT_EQ(s.Code, 4);
  EXPECT_FALSE(s.Canceled);
}

TEST_F(ProcessTest, ChildGetsOnlyItsStandardStreams) {
  // Neither a descriptor opened without close-on-exec nor another child's pipe reaches it.
  UniqueFd leaky(::open("/dev/null", O_RDONLY));
  Result<std::unique_ptr<Process>> other = Process::Start(ShellCommand("sleep 30"));
  ASSERT_TRUE(other.ok());
  Result<RunResult> r = RunCommand(Argv({"ls", "/proc/self/fd"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Stdout, "0\n1\n2\n3\n");  // 3: the listing's own directory handle
}

TEST_F(ProcessTest, ManyAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> outputs(16);
  for (size_t i = 0; i < outputs.size(); ++i) {
    threads.emplace_back([i, &outputs] {
      Command c = ShellCommand("echo $N; echo $N >&2");
      c.Env = std::vector<std::string>{"N=" + std::to_string(i)};
      c.StderrToStdout = true;
      Result<RunResult> r = RunCommand(c);
      if (r.ok()) outputs[i] = r->Stdout;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i], fmt::format("{0}\n{0}\n", i));
  }
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignals) {
  // Even when this process ignores and blocks SIGINT, the child does not inherit that.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);
  Command cmd = ShellCommand("exec sleep 30");
  cmd.TimeLimit = 5s;  // were SIGINT still ignored, the test would end here
  Result<std::unique_ptr<Process>> p = Process::Start(cmd);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGINT, &old, nullptr);
  ASSERT_TRUE(p.ok());
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE((*p)->Interrupt().ok());
  ExitStatus s = (*p)->Wait();
  EXPECT_EQ(s.Signal, SIGINT);
  EXPECT_FALSE(s.TimedOut);
}

}  // namespace
}  // namespace vuzel
