// Child processes: started from an argument vector or a shell line, with an environment list, a
// working directory and pipes, each in a process group of its own so that a stop reaches
// everything it started; stopped on cancellation or at a time limit; always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace vuzel {

// Where one standard stream of the child goes.
enum class StdStream {
  kNull,     // /dev/null
  kInherit,  // this process's own stream
  kPipe,     // a pipe whose other end the Process holds
};

// What happens to the process group when the command's context ends.
enum class StopMode {
  kKill,       // SIGKILL at once
  kInterrupt,  // sendInterruptSignal, then SIGKILL when it is still running after KillDelay
};

// A process ready to start.
struct Command {
  // Args[0] is the program: a path (relative ones taken from Dir), or a bare name looked up in
  // the PATH of the environment the child gets.
  std::vector<std::string> Args;
  // "NAME=value" entries; nullopt passes this process's environment on.
  std::optional<std::vector<std::string>> Env;
  // Empty: this process's working directory.
  std::string Dir;
  StdStream Stdin = StdStream::kNull;
  StdStream Stdout = StdStream::kPipe;
  StdStream Stderr = StdStream::kPipe;
  // Standard error goes wherever standard output goes: one pipe, in the order written.
  bool StderrToStdout = false;
  // Cancellation; may be null.
  ContextPtr Ctx;
  // Counted from the start; ends the process like a cancellation.
  std::optional<std::chrono::milliseconds> TimeLimit;
  StopMode Stop = StopMode::kKill;
  // After a stop, how long the group may take to end before SIGKILL (kInterrupt), and how long
  // pipes are still read once the process has ended (both modes: something outside the group
  // may hold them open).
  std::chrono::milliseconds KillDelay{5000};
};

// `line` run by "/bin/sh -c".
Command ShellCommand(std::string line);

// How a process ended.
struct ExitStatus {
  int Code = -1;          // exit code, -1 when a signal ended it
  int Signal = 0;         // the signal that ended it, 0 when it exited
  bool Canceled = false;  // it was stopped because its context was cancelled
  bool TimedOut = false;  // it was stopped at its time limit or its context's deadline

  // Exit code 0 and not stopped.
  bool Success() const { return Code == 0 && !Canceled && !TimedOut; }
  // "exit status 2", "signal: killed"; for a stopped process that still exited 0, "context
  // canceled" or "context deadline exceeded". Empty on success.
  std::string Message() const;
};

class Process {
 public:
  // Starts the command. Fails when the program cannot be found or started, the working
  // directory is unusable, or the context has already ended.
  static Result<std::unique_ptr<Process>> Start(Command cmd);

  // A process not yet waited for is killed together with its group and reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes (invalid for streams that are not pipes); the caller owns them
  // from then on. Closing the standard input end gives the child end of file.
  UniqueFd TakeStdin() { return std::move(stdin_); }
  UniqueFd TakeStdout() { return std::move(stdout_); }
  UniqueFd TakeStderr() { return std::move(stderr_); }

  // Blocks until the process has ended, then reaps it. Later calls answer the same status.
  ExitStatus Wait();

  // SIGINT to the group, SIGKILL when that is refused.
  Status Interrupt();
  // SIGKILL to the group.
  Status Kill();
  // True once the process has ended after a stop and KillDelay has passed since the stop: a
  // reader still waiting for the end of its pipe should give up.
  bool StopOverdue() const;

  struct State;

 private:
  Process() = default;

  pid_t pid_ = -1;
  UniqueFd stdin_, stdout_, stderr_;
  std::shared_ptr<State> state_;
  std::thread reaper_;
  ContextPtr ctx_;
  bool ownCtx_ = false;  // ctx_ is our own deadline context
  uint64_t ctxCallback_ = 0;
  std::optional<ExitStatus> status_;
};

// The interrupt-then-kill stop used for tool processes.
Status sendInterruptSignal(Process& p);

struct RunResult {
  ExitStatus Exit;
  std::string Stdout;  // both streams when StderrToStdout
  std::string Stderr;
  bool Truncated = false;  // output beyond the limit was dropped
};

// Starts `cmd`, feeds `input` to its standard input (made a pipe when input is given) and closes
// it, reads the output pipes to their end while it runs, and waits. Output beyond `outputLimit`
// bytes per stream (0: no limit) is read and dropped, so the child never blocks on a full pipe.
// Only a failed start is an error; how the process ended is in Exit.
Result<RunResult> RunCommand(Command cmd, std::string_view input = {}, size_t outputLimit = 0);

}  // namespace vuzel
