// The choices of a playlist download: which entries (yt-dlp's "--playlist-items" value) and how
// long to pause between downloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

inline constexpr size_t kPlaylistItemsMaxLen = 200;
inline constexpr int64_t kPlaylistMaxWaitSeconds = 3600;

// A trimmed decimal integer (sign allowed) above 0.
Result<int64_t> parsePositiveInt(std::string_view text);

// The "--playlist-items" value for the range mode ("", "all", "range", "custom"); empty means
// every entry. Errors are the user's mistakes (kind Invalid).
Result<std::string> buildPlaylistItemsSpec(std::string_view mode, std::optional<int64_t> start,
                                           std::optional<int64_t> end, std::string_view items);

struct PlaylistInterval {
  int64_t min = 0;
  int64_t max = 0;
};
// The pause bounds in seconds for a preset ("", "slow", "normal", "very_slow", "custom").
Result<PlaylistInterval> resolvePlaylistInterval(std::string_view preset,
                                                 std::optional<int64_t> minSec,
                                                 std::optional<int64_t> maxSec);

// Uniform in [min, max] from the cryptographic source; min when the range is empty or the
// source fails.
int64_t randomIntInRange(int64_t min, int64_t max);

}  // namespace vuzel
