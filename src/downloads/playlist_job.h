// The background task of a playlist download: list the entries with yt-dlp, then download them
// one by one with pauses, skipping saved ones and stopping on rate limits or repeated failures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "downloads/tool_job.h"

namespace vuzel {

inline constexpr std::string_view kPlaylistJobType = "playlist_download";
inline constexpr int kMaxConsecutiveFailures = 5;

struct PlaylistJobParams {
  std::string ytDlpPath;
  std::string ffmpegLocation;  // empty: none passed
  std::vector<std::string> customPaths;
  std::string target;  // absolute folder
  std::string url;
  std::string items;  // "--playlist-items" value, empty for all
  bool audioOnly = false;
  bool indexPrefix = true;
  bool skipExisting = true;
  int64_t minWait = 0;
  int64_t maxWait = 0;
};

struct playlistEntry {
  std::string ID;
  std::string Title;
  std::string URL;
  int64_t PlaylistIndex = 0;
};

struct PlaylistListing {
  std::vector<playlistEntry> entries;
  std::string errorText;  // the tool's standard error
  std::optional<Error> error;
};

// One line of yt-dlp's flat listing as an entry; `count` is the running count of good lines.
// `playlistURL` is the listed page (validated form): an entry whose page is that one is reached
// through its own media URL.
Result<playlistEntry> parseFlatEntry(std::string_view line, int64_t count, bool youTubePlaylist,
                                     std::string_view playlistURL = {});

PlaylistListing fetchPlaylistEntries(const ContextPtr& jobCtx, const PlaylistJobParams& p,
                                     ToolJob& job);

// Digits of the file name prefix: 3, or more when the largest index needs them.
int playlistIndexWidth(const std::vector<playlistEntry>& entries);
// The file name template of one entry.
std::string playlistNameTemplate(bool indexPrefix, int width, int64_t playlistIndex);

void markPlaylistJobCanceled(ToolJob& job);

// The job task; cancels `jobCtx` on every way out.
void runPlaylistDownloadJob(ContextPtr jobCtx, std::shared_ptr<ToolJob> job, PlaylistJobParams p);

}  // namespace vuzel
