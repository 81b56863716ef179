// Finding yt-dlp and ffmpeg and proving that they run by asking for their version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json_writer.h"

namespace vuzel {

// The result for one tool.
struct ToolCheckStatus {
  std::string ConfiguredPath;
  std::string ResolvedPath;
  bool Available = false;
  std::string Version;
  std::string Error;
};

struct ExternalToolsStatusResponse {
  ToolCheckStatus YtDlp;
  ToolCheckStatus FFmpeg;
};

inline constexpr std::string_view kYtDlpName = "yt-dlp";
inline constexpr std::string_view kYtDlpVersionArg = "--version";
inline constexpr std::string_view kFFmpegName = "ffmpeg";
inline constexpr std::string_view kFFmpegVersionArg = "-version";

void WriteJson(JsonWriter& w, const ToolCheckStatus& s);
std::string ToJson(const ExternalToolsStatusResponse& r);

// Looks the tool up (the configured path, else the default name) and runs it with the version
// argument for at most 3 seconds.
ToolCheckStatus inspectExternalTool(const ContextPtr& ctx, std::string_view defaultName,
                                    std::string_view configuredPath,
                                    const std::vector<std::string>& customPaths,
                                    std::string_view versionArg);

// Both tools, yt-dlp first.
ExternalToolsStatusResponse inspectTools(const ContextPtr& ctx, std::string_view ytDlpPath,
                                         std::string_view ffmpegPath,
                                         const std::vector<std::string>& customPaths);

}  // namespace vuzel
