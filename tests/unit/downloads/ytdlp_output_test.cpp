/*
 * Checks how yt-dlp output is reduced to one error line, how messages about rate limits and bot
 * checks are recognised, and how YouTube hosts and watch addresses are handled.
 */
#include "downloads/ytdlp_output.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(ExtractYtDlpErrorSummary, Table) {
  struct Case {
    const char* output;
    const char* err;
    const char* want;
  } cases[] = {
      {"[x] a\n  ERROR: first  \n[x] b\nERROR: last\ntail", "exit status 1", "ERROR: last"},
      {"one\ntwo  \n \n", "exit status 1", "two"},
      {"", "exit status 1", "exit status 1"},
      {" \n", "", "不明なエラー"},
  };
  // The last line starting with "ERROR:" wins, then the last line that is not blank, then err, and
  // finally a fixed text when err is empty too.
  for (const auto& c : cases) EXPECT_EQ(extractYtDlpErrorSummary(c.output, c.err), c.want);
}

TEST(IsRateLimitOrBotError, Phrases) {
  for (const char* yes :
       {"ERROR: HTTP Error 429: Too Many Requests", "too many requests", "RATE LIMIT EXCEEDED",
        "Sign in to confirm you're not a bot", "Sign in to confirm you\u2019re not a bot",
        "This content isn't available, try again later.", "hit a rate-limit"}) {
    EXPECT_TRUE(isRateLimitOrBotError(yes)) << yes;
  }
  // "rate limited" contains "rate limit", so a plain substring search for that phrase would
  // wrongly match it.
  for (const char* no : {"HTTP Error 404: Not Found", "rate limited", ""}) {
    EXPECT_FALSE(isRateLimitOrBotError(no)) << no;
  }
}

TEST(IsYouTubeHost, Table) {
  for (const char* yes : {"youtube.com", "www.youtube.com", " M.YouTube.com ", "youtu.be"}) {
    EXPECT_TRUE(isYouTubeHost(yes)) << yes;
  }
  // The host must equal a known name after trimming and lowercasing. A port is not removed, so
  // callers have to pass the host without one.
  for (const char* no :
       {"youtube.com:443", "notyoutube.com", "youtube.com.evil", "", "youtu.be.x"}) {
    EXPECT_FALSE(isYouTubeHost(no)) << no;
  }
  // Escaping "&" keeps the rest of the ID from becoming a second query parameter.
  EXPECT_EQ(youTubeWatchURL("a b&c"), "https://www.youtube.com/watch?v=a+b%26c");
}

}  // namespace
}  // namespace vuzel
