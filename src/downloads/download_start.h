// The start of a video or playlist download: the checked request values, the target folder, the
// tools, then the job in the registry with its process or task running in the background.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "downloads/tool_job.h"

namespace vuzel {

// The values of a start request as the client sent them (not yet checked).
struct DownloadStartRequest {
  int64_t rootIdx = 0;
  std::string folder;  // below the root, as sent
  std::string url;
  bool audioOnly = false;
  bool playlistMode = false;
  std::string rangeMode;
  std::optional<int64_t> start, end;
  std::string items;
  std::string intervalPreset;
  std::optional<int64_t> intervalMin, intervalMax;
  std::optional<bool> indexPrefix, skipExisting;
};

// What the start needs from the configuration.
struct DownloadToolsConfig {
  std::string root;  // the root directory of rootIdx, empty when there is none
  std::string ytDlpPath;
  std::string ffmpegPath;
  std::vector<std::string> customPaths;
};

// The refusal when the request's root index names no root directory (answered 503).
inline constexpr std::string_view kNoDownloadRootMessage = "ルートディレクトリが設定されていません";

// The absolute target folder: `folder` cleaned below `root`, an existing directory. Errors:
// kInvalid for ".." or a path leaving the root, kNotFound for a missing folder, kInternal when
// the paths cannot be made absolute.
Result<std::string> resolveDownloadTarget(const std::string& root, const std::string& folder);

// Checks the request, reserves a job in `jobs`, and starts yt-dlp (a single video) or the
// playlist task on a thread of its own; returns the running job. `ctx` bounds the tool
// inspection only. Errors: kInvalid for the user's mistakes and missing tools, kNotFound for a
// missing target folder, kConflict when the registry takes no further job (the running limit),
// kInternal otherwise; and kNoDownloadRootMessage (kInternal) without a root.
Result<std::shared_ptr<ToolJob>> startDownload(const ContextPtr& ctx, toolJobManager& jobs,
                                               const DownloadStartRequest& q,
                                               const DownloadToolsConfig& cfg);

}  // namespace vuzel
