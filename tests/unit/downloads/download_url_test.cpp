/*
 * Checks validateDownloadURL with a table of inputs and their exact results, and with one
 * malformed URL whose message is fixed only at its start.
 */
#include "downloads/download_url.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(ValidateDownloadURL, Table) {
  struct Case {
    const char* in;
    const char* want;  // normalised URL or error message
    bool ok;
  } cases[] = {
      {"  https://example.com/watch?v=1  ", "https://example.com/watch?v=1", true},
      {"HTTP://Example.com/a", "http://Example.com/a", true},
      {"http://127.0.0.1:8080/x.mp4", "http://127.0.0.1:8080/x.mp4", true},
      {"", "動画 URL を入力してください", false},
      {"   ", "動画 URL を入力してください", false},
      {"--exec=rm", "不正な URL です", false},
      {"-https://example.com", "不正な URL です", false},
      {"ftp://example.com/a", "URL は http:// または https:// で始まる必要があります", false},
      {"file:///etc/passwd", "URL は http:// または https:// で始まる必要があります", false},
      {"example.com/v", "URL は http:// または https:// で始まる必要があります", false},
      {"https:///path", "URL のホスト名が不正です", false},
      {"http://", "URL のホスト名が不正です", false},
  };
  for (const auto& c : cases) {
    Result<std::string> got = validateDownloadURL(c.in);
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    // Only the chosen branch is evaluated, so the value is not read from a failed result.
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.in;
    if (!c.ok) {
      EXPECT_EQ(got.error().kind(), ErrorKind::kInvalid);
    }
  }
}

TEST(ValidateDownloadURL, MalformedIsWrapped) {
  Result<std::string> got = validateDownloadURL("http://exa mple.com/");
  ASSERT_FALSE(got.ok());
  // Searching backwards from position 0 can match only there, so this tests the prefix.
  EXPECT_EQ(got.error().message().rfind("URL の形式が不正です: ", 0), 0u) << got.error().message();
}

}  // namespace
}  // namespace vuzel
