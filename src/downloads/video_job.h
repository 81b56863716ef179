// The background task of a single-video download: yt-dlp's output into the job, then the
// finished files out of the private directory into the target folder.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/unique_fd.h"
#include "downloads/tool_job.h"
#include "platform/process.h"

namespace vuzel {

inline constexpr std::string_view kVideoJobType = "video_download";
inline constexpr std::chrono::minutes kDownloadTimeLimit{30};

// Everything the task owns once the start route has started yt-dlp.
struct VideoDownloadRun {
  ContextPtr ctx;  // the run context with the 30-minute limit
  std::shared_ptr<ToolJob> job;
  std::unique_ptr<Process> proc;
  UniqueFd output;  // read end of the merged output pipe
  std::string tempDir;
  std::string target;
};

// Runs to the job's final state; removes the temporary directory and cancels the context.
void runVideoDownloadJob(VideoDownloadRun run);

// The user asked to cancel, or the context was cancelled (its time limit does not count).
bool isJobCanceled(ToolJob& job, const Context& ctx);

// Writes a final state under the job's lock.
void finishJob(ToolJob& job, std::string_view status, std::string error);

}  // namespace vuzel
