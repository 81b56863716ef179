// What the program reads out of yt-dlp's messages: the line worth showing for a failure, the
// site's rate-limit and bot-check answers, and YouTube's host names.
#pragma once

#include <string>
#include <string_view>

namespace vuzel {

// The last line holding "ERROR:", else the last non-blank line, else the error's text, else
// "不明なエラー".
std::string extractYtDlpErrorSummary(std::string_view output, std::string_view errorText);

// Whether the text reports rate limiting or a bot check (any letter case).
bool isRateLimitOrBotError(std::string_view text);

// youtube.com, its subdomains, or youtu.be; a host with a port does not match.
bool isYouTubeHost(std::string_view host);

// YouTube's watch page for a video id.
std::string youTubeWatchURL(std::string_view id);

}  // namespace vuzel
