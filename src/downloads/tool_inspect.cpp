/*
 * Finds out whether yt-dlp and ffmpeg can be run and which versions they report. inspectTools
 * calls inspectExternalTool for each: it resolves the path, checks the file and runs a version
 * query, returning at the first step that fails. Available becomes true only after the last step;
 * before that, the reason is in Error. ToJson writes the two results as one object.
 */
#include "downloads/tool_inspect.h"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "base/path.h"
#include "base/strings.h"
#include "platform/encoding.h"
#include "platform/env_path.h"
#include "platform/process.h"

namespace vuzel {

namespace {

constexpr std::chrono::seconds kVersionTimeout{3};
// A version text is a few lines; anything beyond is noise.
constexpr size_t kVersionOutputLimit = 64 * 1024;

// An unresolved lookup shows up as an empty result or a bare name: "yt-dlp" counts as not found,
// while "./yt-dlp" has a separator and goes on to the file check.
bool lookupFailed(const std::string& resolved) {
  if (resolved.empty()) return true;
  return !IsAbsPath(resolved) && resolved.find('/') == std::string::npos &&
         resolved.find('\\') == std::string::npos;
}

}  // namespace

void WriteJson(JsonWriter& w, const ToolCheckStatus& s) {
  w.BeginObject();
  w.Member("configured_path", s.ConfiguredPath);
  w.Member("resolved_path", s.ResolvedPath);
  w.Member("available", s.Available);
  w.Member("version", s.Version);
  w.MemberIfSet("error", s.Error);
  w.EndObject();
}

std::string ToJson(const ExternalToolsStatusResponse& r) {
  JsonWriter w;
  w.BeginObject();
  // The key must be written first, as the object from WriteJson becomes its value.
  w.Key("yt_dlp");
  WriteJson(w, r.YtDlp);
  w.Key("ffmpeg");
  WriteJson(w, r.FFmpeg);
  w.EndObject();
  return std::move(w).Finish();
}

ToolCheckStatus inspectExternalTool(const ContextPtr& ctx, std::string_view defaultName,
                                    std::string_view configuredPath,
                                    const std::vector<std::string>& customPaths,
                                    std::string_view versionArg) {
  ToolCheckStatus st;
  st.ConfiguredPath = std::string(TrimSpace(configuredPath));
  // A configured path replaces the default name completely; there is no second try with the
  // default if it fails.
  const std::string name = st.ConfiguredPath.empty() ? std::string(defaultName) : st.ConfiguredPath;
  st.ResolvedPath = ResolveExecutable(name, customPaths);
  if (lookupFailed(st.ResolvedPath)) {
    // Cleared so that the reply does not show a bare name as if it were a resolved path.
    st.ResolvedPath.clear();
    st.Error = fmt::format("{} が見つかりませんでした", name);
    return st;
  }
  struct stat info {};
  // stat follows links, so a symlink to a program passes. Execute permission is not tested here;
  // lacking it shows up as a failed run below.
  if (::stat(st.ResolvedPath.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    st.Error = fmt::format("実行ファイルにアクセスできません ({})", st.ResolvedPath);
    return st;
  }

  Command cmd;
  cmd.Args = {st.ResolvedPath, std::string(versionArg)};
  cmd.Env = BuildEnhancedEnv(customPaths, {});
  // Merged so that a complaint printed on standard error can appear in the message next to the
  // exit status.
  cmd.StderrToStdout = true;
  cmd.Ctx = ctx;
  cmd.TimeLimit = kVersionTimeout;
  // A version query has nothing to lose: it is killed at once.
  cmd.Stop = StopMode::kKill;
  cmd.KillDelay = std::chrono::milliseconds(500);
  Result<RunResult> run = RunCommand(std::move(cmd), {}, kVersionOutputLimit);
  std::string errText;
  std::string output;
  if (!run.ok()) {
    errText = run.error().message();
  } else {
    output = std::string(TrimSpace(DecodeOutput(run->Stdout)));
    if (!run->Exit.Success()) errText = run->Exit.Message();
  }
  // Covers both ways to fail: a run that gave no result has no output to show, while a non-zero
  // exit adds what the tool printed in parentheses.
  if (!errText.empty()) {
    st.Error = output.empty()
                   ? fmt::format("バージョン確認に失敗しました: {}", errText)
                   : fmt::format("バージョン確認に失敗しました: {} ({})", errText, output);
    return st;
  }
  // The first line that is not blank is taken as the version. Without one Version stays empty, and
  // the tool still counts as available because it ran successfully.
  for (const std::string& line : Split(output, "\n")) {
    std::string_view trimmed = TrimSpace(line);
    if (!trimmed.empty()) {
      st.Version = std::string(trimmed);
      break;
    }
  }
  st.Available = true;
  return st;
}

// The checks run one after the other, each with its own three-second limit, and a failure of the
// first does not stop the second.
ExternalToolsStatusResponse inspectTools(const ContextPtr& ctx, std::string_view ytDlpPath,
                                         std::string_view ffmpegPath,
                                         const std::vector<std::string>& customPaths) {
  ExternalToolsStatusResponse r;
  r.YtDlp = inspectExternalTool(ctx, kYtDlpName, ytDlpPath, customPaths, kYtDlpVersionArg);
  r.FFmpeg = inspectExternalTool(ctx, kFFmpegName, ffmpegPath, customPaths, kFFmpegVersionArg);
  return r;
}

}  // namespace vuzel
