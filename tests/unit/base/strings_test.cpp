#include "base/strings.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(ReplaceAll, Table) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"a{{prompt}}b{{prompt}}", "{{prompt}}", "{prompt}", "a{prompt}b{prompt}"},
      // Left to right, never overlapping, never rescanning what was put in.
      {"aaaa", "aa", "a", "aa"},
      {"abab", "ab", "abab", "abababab"},
      {"写真_写真", "写真", "photo", "photo_photo"},
      {"none here", "x", "y", "none here"},
      {"", "x", "y", ""},
      // An empty pattern changes nothing (and cannot loop).
      {"abc", "", "-", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.want) << c.s << " / " << c.from;
  }
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(TrimSpace("\u3000名前\u00a0"), "名前");
  EXPECT_EQ(TrimSpace(" \u2028 "), "");
}

}  // namespace
}  // namespace vuzel
