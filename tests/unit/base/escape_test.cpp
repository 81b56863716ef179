/*
 * Checks the escaping of file names for HTML text, JavaScript strings and URL paths. A name inside
 * a script in an HTML attribute goes through JsEscape first and HtmlEscape second, because a
 * browser decodes the attribute before it runs the script. The faster forms are compared with
 * these plain functions, which serve as the reference.
 */
#include "base/escape.h"

#include <gtest/gtest.h>

namespace vuzel {
namespace {

using namespace std::string_literals;

TEST(Escape, Html) {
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

// Characters outside the 16-bit range become a surrogate pair: U+E0001 less 0x10000 is 0xD0001,
// whose upper ten bits give DB40 and lower ten DC01. The byte 7f and invalid UTF-8 pass through
// unchanged.
TEST(Escape, JavaScriptString) {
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
  EXPECT_EQ(HtmlEscape(JsEscape("it's #1.png")), "it\\&#39;s #1.png");
  EXPECT_EQ(HtmlEscape(JsEscape("a&b")), "a\\u0026b");
}

// The one-pass and no-copy forms that the listings use give the same text as the plain forms.
TEST(Escape, FastFormsMatchThePlainOnes) {
  const std::string inputs[] = {
      "sub/a.png",    "image_0001.png",
      "it's #1.png",  "q\"uote&amp;<x>=1",
      "back\\slash",  "tab\tx\x7f",
      "nul\0x"s,      "写真/é.png",
      "\u2028\u00AD", "bad\xff",
      "a-_.~$&+:=@b", "q?;,%",
      "(1) b.png",    "",
  };
  for (const std::string& in : inputs) {
    std::string attr;
    AppendJsAttrEscaped(attr, in);
    EXPECT_EQ(attr, HtmlEscape(JsEscape(in))) << in;

    struct Form {
      std::string_view got;
      std::string want;
    };
    // Each form needs its own buffer, because the returned views may point into it and are read
    // only after all three calls.
    std::string s1, s2, s3;
    const Form forms[] = {
        {HtmlEscaped(in, s1), HtmlEscape(in)},
        {JsAttrEscaped(in, s2), HtmlEscape(JsEscape(in))},
        {URLPathEscaped(in, s3), escapeURLPath(in)},
    };
    for (const Form& f : forms) {
      EXPECT_EQ(f.got, f.want) << in;
      // The input itself only when it is the answer; always for a plain name.
      if (f.got.data() == in.data()) {
        EXPECT_EQ(f.want, in);
      }
      if (in == "sub/a.png" || in == "image_0001.png") {
        EXPECT_EQ(f.got.data(), in.data());
      }
    }
  }
}

// The slash stays as a separator. Other text is escaped byte by byte, so one kanji gives three
// percent groups.
TEST(Escape, UrlPath) {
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
