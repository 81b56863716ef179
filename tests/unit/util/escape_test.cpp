/*
 * Pins the exact output of the three escapers, for HTML text, script strings and URL paths, each
 * over a table. One more test chains JsEscape and then HtmlEscape, the order needed for script
 * inside an attribute.
 */
#include "util/escape.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

using namespace std::string_literals;

TEST(Escape, Html) {
  // The s suffix keeps the full length of the NUL row; a plain literal would end at the NUL and
  // test only "nul".
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain 日本語.png", "plain 日本語.png"},
      {"it's #1.png", "it&#39;s #1.png"},
      {"<a href=\"x\">&amp;</a>", "&lt;a href=&#34;x&#34;&gt;&amp;amp;&lt;/a&gt;"},
      {"nul\0x"s, "nul\uFFFDx"},
      {"tab\tline\n%20+", "tab\tline\n%20+"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.want) << c.in;
}

TEST(Escape, JavaScriptString) {
  // Escaped code points above U+FFFF become a surrogate pair: U+E0001 minus 0x10000 is 0xD0001,
  // whose upper ten bits 0x340 give DB40 and lower ten bits 0x001 give DC01.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"sub/a.png", "sub/a.png"},
      {"it's \"q\" \\", "it\\'s \\\"q\\\" \\\\"},
      {"<b>&a=1", "\\u003Cb\\u003E\\u0026a\\u003D1"},
      {"\x01\x1f\n\t\x7f", "\\u0001\\u001F\\u000A\\u0009\x7f"},
      {"写真 🖼️ ℹ️ 👨‍👩‍👧",
       "写真 🖼️ ℹ️ 👨\\u200D👩\\u200D👧"},  // ZWJ is a format character
      {"\u00A0\u3000\u2028\u00AD", "\\u00A0\\u3000\\u2028\\u00AD"},
      {"\U000E0001\U000F0000", "\\uDB40\\uDC01\\uDB80\\uDC00"},  // tag and private use
      {"\U0001FAE8", "\U0001FAE8"},  // an emoji newer than the character table
      {"bad\xff"
       "byte",
       "bad\xff"
       "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsEscape(c.in), c.want) << c.in;
}

TEST(Escape, ScriptTextInsideAttribute) {
  // The browser undoes the HTML step first, so the script sees \' and the quote stays inside its
  // string.
  EXPECT_EQ(HtmlEscape(JsEscape("it's #1.png")), "it\\&#39;s #1.png");
  EXPECT_EQ(HtmlEscape(JsEscape("a&b")), "a\\u0026b");
}

TEST(Escape, UrlPath) {
  // Slashes stay because the input is a whole path. Escaping goes by UTF-8 byte, so é becomes two
  // escapes, %C3%A9.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"sub/a.png", "sub/a.png"},
      {"it's #1.png", "it%27s%20%231.png"},
      {"a-_.~$&+:=@b", "a-_.~$&+:=@b"},
      {"q?;,%\\", "q%3F%3B%2C%25%5C"},
      {"写真/é.png", "%E5%86%99%E7%9C%9F/%C3%A9.png"},
      {"default", "default"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeURLPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vuzel
