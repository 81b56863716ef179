#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

TEST(DecodeOutput, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"utf8_as_is", "日本語 ok\n", "日本語 ok\n"},
      // "コマンドが見つかりません" as a Japanese Windows console writes it.
      {"shift_jis",
       "\x83\x52\x83\x7d\x83\x93\x83\x68\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9"
       "\x82\xf1\r\n",
       "コマンドが見つかりません\r\n"},
      {"half_width_katakana", "\xb1\xb2", "ｱｲ"},
      {"neither_loses_invalid_bytes", "\xff\xfe abc \x80", " abc "},
      {"cut_short_shift_jis", "ok \x82", "ok "},
      // Valid CP932 up to the last byte, which neither encoding has: the UTF-8 part survives.
      {"mostly_utf8", "h\xc3\xa9llo\xff", "h\xc3\xa9llo"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeOutput(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace vuzel
