// How yt-dlp is started for a download and how its output is read: the argument list, the
// process set-up with its stop on cancellation, and the line splitting that follows its
// carriage-return progress display.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/unique_fd.h"
#include "platform/process.h"

namespace vuzel {

inline constexpr std::string_view kOutputNameTemplate = "%(title).150B [%(id)s].%(ext)s";
inline constexpr size_t kOutputLineLimit = 1 << 20;

// yt-dlp's arguments for one video into `workDir`; the URL comes last, after "--".
std::vector<std::string> buildYtDlpDownloadArgs(std::string_view workDir,
                                                std::string_view nameTemplate, bool audioOnly,
                                                std::string_view ffmpegLocation, bool requestPause,
                                                std::string_view url);

// The tool run directly (no shell) with the enhanced environment, in `workDir` when not empty;
// when `ctx` ends it gets an interrupt, and 5 seconds later a kill. Output goes to one pipe
// unless the caller changes it.
Command configureYtDlpCmd(ContextPtr ctx, std::string_view exe,
                          const std::vector<std::string>& customPaths, std::string_view workDir,
                          std::vector<std::string> args);

// One step of the line splitter: how many bytes to consume, and the line when one is complete.
// A line ends at "\n", "\r\n" or a lone "\r"; a "\r" at the end of the data waits for more.
struct LineSplit {
  size_t advance = 0;
  std::optional<std::string_view> line;
};
LineSplit splitLinesCRorLF(std::string_view data, bool atEOF);

// Reads `fd` to its end, passing each line decoded to UTF-8 and trimmed (empty ones skipped).
// Stops early at a read error, a line over kOutputLineLimit bytes, or when `proc` (may be null)
// was stopped, has ended and its grace has passed while something else still holds the pipe.
void readOutputLines(UniqueFd fd, const Process* proc,
                     const std::function<void(const std::string&)>& onLine);

// Appends a line to an error-text buffer while it holds at most 32,767 bytes.
void appendErrorText(std::string& buffer, std::string_view line);

}  // namespace vuzel
