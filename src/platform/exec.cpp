/*
 * Builds a Command from a user's command text: the line is cleaned, handed to ShellCommand, and
 * given its context, directory and stop mode. Nothing is started here.
 */
#include "platform/exec.h"

#include "base/strings.h"

namespace vuzel {

namespace {

std::string shellLine(std::string_view command) {
  std::string_view line = TrimSpace(command);
  constexpr std::string_view kCmdPrefix = "cmd /c ";
  // Needs the trimmed line, as the prefix must stand at its very start. Only one prefix is
  // removed: " CMD /C  dir " becomes "dir", while "cmd /c" alone stays.
  if (line.size() >= kCmdPrefix.size() &&
      ToLowerASCII(line.substr(0, kCmdPrefix.size())) == kCmdPrefix) {
    line = TrimSpace(line.substr(kCmdPrefix.size()));
  }
  return std::string(line);
}

Command shellCommand(ContextPtr ctx, std::string_view command, std::string dir) {
  Command cmd = ShellCommand(shellLine(command));
  cmd.Ctx = std::move(ctx);
  cmd.Dir = std::move(dir);
  cmd.Stop = StopMode::kKill;
  return cmd;
}

}  // namespace

Command prepareCommandWithEnv(ContextPtr ctx, std::string_view command, std::string dir,
                              std::vector<std::string> env) {
  Command cmd = shellCommand(std::move(ctx), command, std::move(dir));
  // Replaces the whole environment list rather than adding to it.
  cmd.Env = std::move(env);
  return cmd;
}

Command prepareCommand(ContextPtr ctx, std::string_view command, std::string dir) {
  return shellCommand(std::move(ctx), command, std::move(dir));
}

}  // namespace vuzel
