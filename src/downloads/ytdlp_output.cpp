/*
 * Interprets yt-dlp's messages by plain substring search and builds YouTube links. Nothing here
 * keeps state. The phrase and host tests run on an ASCII-lowered copy, so the texts they compare
 * with must be lower case.
 */
#include "downloads/ytdlp_output.h"

#include <array>

#include "base/strings.h"

namespace vuzel {

namespace {

constexpr std::array<std::string_view, 7> kRateLimitPhrases = {
    "http error 429",
    "too many requests",
    "sign in to confirm you're not a bot",
    "sign in to confirm you\u2019re not a bot",
    "this content isn't available, try again later",
    "rate limit exceeded",
    "rate-limit",
};

// Go's query escaping: unreserved bytes stay, a blank becomes "+", the rest %XX.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // "/" is 0x2F and becomes "%2F"; the unsigned byte keeps the index in range for non-ASCII
      // text.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string extractYtDlpErrorSummary(std::string_view output, std::string_view errorText) {
  const std::vector<std::string> lines = Split(output, "\n");
  // Searches from the end, so the latest error wins even when ordinary lines follow it.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view t = TrimSpace(*it);
    if (t.find("ERROR:") != std::string_view::npos) return std::string(t);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view t = TrimSpace(*it);
    if (!t.empty()) return std::string(t);
  }
  if (!errorText.empty()) return std::string(errorText);
  return "不明なエラー";
}

bool isRateLimitOrBotError(std::string_view text) {
  const std::string lower = ToLowerASCII(text);
  for (std::string_view phrase : kRateLimitPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool isYouTubeHost(std::string_view host) {
  const std::string h = ToLowerASCII(TrimSpace(host));
  // The leading dot admits "m.youtube.com" but not "notyoutube.com".
  return h == "youtube.com" || HasSuffix(h, ".youtube.com") || h == "youtu.be";
}

std::string youTubeWatchURL(std::string_view id) {
  return "https://www.youtube.com/watch?v=" + queryEscape(id);
}

}  // namespace vuzel
