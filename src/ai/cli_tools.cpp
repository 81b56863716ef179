/*
 * Asks a local program for an answer: an invoke function combines the two prompts, starts the tool
 * and returns its cleaned text. The codex and agy paths resolve an executable and build an
 * argument list, while the custom path works from the user's line and has prepareCommand turn it
 * into a command. They meet in runOrExplain, which runs the command through runTool and turns a
 * failed start or exit into one error text. Codex's answer is looked for in a temporary file
 * first; the other two answer on standard output. An answer that is empty after cleaning is an
 * error in all three.
 */
#include "ai/cli_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "actions/action_placeholders.h"
#include "ai/clean_output.h"
#include "ai/cli_env.h"
#include "ai/prompts.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/encoding.h"
#include "platform/env_path.h"
#include "platform/exec.h"
#include "platform/process.h"

namespace vuzel::ai {

namespace {

// A tool's answer is text; more than this is dropped rather than held.
constexpr size_t kMaxOutput = 8 << 20;

// Asks only whether the path can be looked up, following links; execute permission is not tested.
bool examinable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// How the run ended, in the words the advice rules look for.
std::string endText(const ExitStatus& exit) {
  // causeOf in error_advice.cpp looks for "deadline exceeded", so rewording this would change the
  // advice. A timeout is reported ahead of a cancellation when both flags are set.
  if (exit.TimedOut) return "context deadline exceeded";
  if (exit.Canceled) return "context canceled";
  return exit.Message();
}

// Standard error when it says anything, else standard output.
std::string details(const RunResult& run, bool decode) {
  // Trimmed before the test, so an error stream of blanks alone gives way to standard output.
  std::string err(TrimSpace(decode ? DecodeOutput(run.Stderr) : run.Stderr));
  if (!err.empty()) return err;
  return std::string(TrimSpace(decode ? DecodeOutput(run.Stdout) : run.Stdout));
}

// Runs a prepared tool command: the cleaned environment, the time limit, output collected.
Result<RunResult> runTool(Command cmd, const ContextPtr& ctx, std::string_view input) {
  cmd.Env = cleanCLIEnv();
  cmd.Ctx = ctx;
  cmd.TimeLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kCLITimeout);
  cmd.Stdin = input.empty() ? StdStream::kNull : StdStream::kPipe;
  cmd.Stdout = StdStream::kPipe;
  cmd.Stderr = StdStream::kPipe;
  // The streams stay apart because Stdout is taken as the answer, while details() looks at Stderr
  // first.
  cmd.StderrToStdout = false;
  cmd.Stop = StopMode::kKill;
  return RunCommand(std::move(cmd), input, kMaxOutput);
}

// A failed start or run as "<tool> error: <how it ended> (details: <output>)".
Result<RunResult> runOrExplain(Command cmd, const ContextPtr& ctx, std::string_view input,
                               std::string_view tool, bool decode) {
  auto run = runTool(std::move(cmd), ctx, input);
  if (!run.ok()) {
    // There is no RunResult to quote from here, so the details stay empty; the original error is
    // handed on beside the new text.
    return Error(fmt::format("{} error: {} (details: )", tool, run.error().message()), run.error());
  }
  if (!run->Exit.Success()) {
    return Error(
        fmt::format("{} error: {} (details: {})", tool, endText(run->Exit), details(*run, decode)));
  }
  return run;
}

// An empty file for codex's last message, removed when this goes.
class TempOutputFile {
 public:
  static Result<TempOutputFile> Create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        JoinPath(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "vuzel-codex-XXXXXX.txt");
    // mkstemps writes the unique letters over XXXXXX in `pattern` itself and must be told the
    // suffix length: ".txt" is 4.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
      // errno is read at once, before a later call can overwrite it.
      const Error cause = Error::FromErrno(errno);
      return Wrapf(cause, "failed to create temp output file: {}", cause.message());
    }
    ::close(fd);
    // Only the name is kept: codex is given the path, and Read opens the file anew.
    return TempOutputFile(std::move(pattern));
  }
  // The source's path is emptied so that its destructor does not unlink the file that now belongs
  // to the new object.
  TempOutputFile(TempOutputFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempOutputFile& operator=(TempOutputFile&&) = delete;
  ~TempOutputFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // A file that cannot be opened reads as empty, which sends invokeCodex to standard output
  // instead.
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  explicit TempOutputFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

std::vector<std::string> CodexArgs(std::string_view model, const std::string& outputFile,
                                   const std::string& prompt) {
  std::vector<std::string> args = {
      "exec", "--ephemeral", "--dangerously-bypass-approvals-and-sandbox", "--skip-git-repo-check"};
  if (!model.empty()) {
    args.emplace_back("-m");
    args.emplace_back(model);
  }
  args.emplace_back("-o");
  args.push_back(outputFile);
  args.push_back(prompt);
  return args;
}

std::vector<std::string> AgyArgs(std::string_view resolvedPath, std::string_view model,
                                 const std::string& prompt) {
  std::vector<std::string> args;
  const size_t slash = resolvedPath.rfind('/');
  // Only the part after the last slash decides: "/opt/agy/bin/gemini" gives "gemini" and so the
  // plain "-m" form, while "/usr/bin/agy" gets the two extra switches and "--model".
  const std::string_view fileName =
      slash == std::string_view::npos ? resolvedPath : resolvedPath.substr(slash + 1);
  if (fileName.find("agy") != std::string_view::npos) {
    args = {"--dangerously-skip-permissions", "--disable-slash-commands"};
    if (!model.empty()) {
      args.emplace_back("--model");
      args.emplace_back(model);
    }
  } else if (!model.empty()) {
    args = {"-m", std::string(model)};
  }
  args.emplace_back("-p");
  args.push_back(prompt);
  return args;
}

bool HasPromptPlaceholder(std::string_view command) {
  // "{{prompt}}" contains "{prompt}", so one search finds both spellings.
  return command.find("{prompt}") != std::string_view::npos;
}

Result<std::string> CustomCommandLine(std::string_view command, const std::string& prompt) {
  // "{{prompt}}" first, so that it is never half-replaced as "{" + prompt + "}".
  const std::string line = ReplaceAll(command, "{{prompt}}", "{prompt}");
  // With no input parameters, an {input} placeholder in the line is an error. The text is filled
  // in one pass, so a "{prompt}" inside the prompt itself is not replaced again.
  return expandActionCommand(line, {{"{prompt}", prompt}}, std::nullopt);
}

Result<std::string> invokeCodex(const ContextPtr& ctx, std::string_view systemPrompt,
                                std::string_view userPrompt, std::string_view model,
                                std::string_view cliPath) {
  const std::string name = cliPath.empty() ? "codex" : std::string(cliPath);
  const std::string exe = ResolveExecutable(name, {});
  // Checked before the temporary file is made, and reported with both the configured and the
  // resolved name.
  if (!examinable(exe)) {
    return Error(fmt::format("Codex CLI executable not found: {} (resolved: {})", name, exe));
  }
  const std::string prompt = buildCombinedPrompt(systemPrompt, userPrompt);
  // Lives until the function returns, so the file is still there for Read after the run and is
  // removed on the error paths too.
  auto out = TempOutputFile::Create();
  if (!out.ok()) return out.error();

  Command cmd;
  cmd.Args = {exe};
  for (std::string& a : CodexArgs(model, out->path(), prompt)) cmd.Args.push_back(std::move(a));
  auto run = runOrExplain(std::move(cmd), ctx, {}, "Codex CLI", false);
  if (!run.ok()) return run.error();

  std::string answer = out->Read();
  // The file may be left blank even though the run succeeded; what codex printed then serves as
  // the answer.
  if (TrimSpace(answer).empty()) answer = run->Stdout;
  answer = cleanOutput(answer);
  // Tested after cleaning, so an answer made of nothing but a thinking block counts as empty.
  if (answer.empty()) return Error("received empty response from Codex CLI");
  return answer;
}

Result<std::string> invokeAgy(const ContextPtr& ctx, std::string_view systemPrompt,
                              std::string_view userPrompt, std::string_view model,
                              std::string_view cliPath) {
  const std::string name = cliPath.empty() ? "agy" : std::string(cliPath);
  const std::string exe = ResolveExecutable(name, {});
  if (!examinable(exe)) {
    return Error(fmt::format("Gemini agy CLI executable not found: {} (resolved: {})", name, exe));
  }
  Command cmd;
  cmd.Args = {exe};
  // The resolved path is passed rather than the configured name, since AgyArgs picks the switches
  // by the file name.
  for (std::string& a : AgyArgs(exe, model, buildCombinedPrompt(systemPrompt, userPrompt))) {
    cmd.Args.push_back(std::move(a));
  }
  auto run = runOrExplain(std::move(cmd), ctx, {}, "Gemini agy CLI", false);
  if (!run.ok()) return run.error();
  std::string answer = cleanOutput(run->Stdout);
  if (answer.empty()) return Error("received empty response from Gemini agy CLI");
  return answer;
}

Result<std::string> invokeCustom(const ContextPtr& ctx, std::string_view systemPrompt,
                                 std::string_view userPrompt, std::string_view customCommand) {
  const std::string_view command = TrimSpace(customCommand);
  if (command.empty()) return Error("custom CLI command is not configured");
  const std::string prompt = buildCombinedPrompt(systemPrompt, userPrompt);

  std::string line(command);
  std::string input;
  // The prompt travels one way only: inside the line, with `input` left empty and no pipe on
  // standard input, or through standard input with the line unchanged.
  if (HasPromptPlaceholder(command)) {
    auto expanded = CustomCommandLine(command, prompt);
    if (!expanded.ok()) {
      // Same shape as the texts of runOrExplain, so a line that cannot be expanded reads like a
      // failed run.
      return Error(fmt::format("Custom CLI error: {} (details: )", expanded.error().message()),
                   expanded.error());
    }
    line = std::move(*expanded);
  } else {
    input = prompt;
  }
  // The user's program may print in another encoding, so its output is decoded, here for the error
  // details and below for the answer; the codex and agy paths use the bytes as they come.
  auto run = runOrExplain(prepareCommand(ctx, line, ""), ctx, input, "Custom CLI", true);
  if (!run.ok()) return run.error();
  std::string answer = cleanOutput(DecodeOutput(run->Stdout));
  if (answer.empty()) return Error("received empty response from custom CLI command");
  return answer;
}

}  // namespace vuzel::ai
