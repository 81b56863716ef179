/*
 * Pins down two separate jobs: guessing a content type from a body's leading bytes, and mapping a
 * file extension to a type through a table that callers can extend. Sniffing and lookup both
 * return plain text, so a row compares its input with the exact string expected. Registration
 * changes state that later lookups read, so statement order matters in the registration test; it
 * uses made-up vz extensions, which leaves the built-in rows unaffected.
 */
#include "http/mime.h"

#include <gtest/gtest.h>

namespace vuzel::http {
namespace {

using namespace std::string_literals;

TEST(MimeSniff, SignaturesInStandardOrder) {
  // Rows with NUL bytes need the s suffix, because a plain literal would be cut at its first NUL
  // on becoming a std::string. Some literals are split, as in \x00 before asm, since the hex
  // escape would otherwise take the a as another digit. Both ftyp rows hold a complete box (0x18
  // is 24 bytes, 0x14 is 20), so the brands alone explain why mp42 gives video/mp4 and isom does
  // not.
  struct Case {
    std::string data, want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world", "text/plain; charset=utf-8"},
      {"\x01\x02 binary"s, "application/octet-stream"},
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<b>bold</b>", "text/html; charset=utf-8"},
      {"<p", "text/plain; charset=utf-8"},     // no room for the terminating byte
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" must end the tag
      {"<!-- note -->", "text/html; charset=utf-8"},
      {" <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"BM\x00\x00"s, "image/bmp"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"GIF87a", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {".snd\x00\x00"s, "audio/basic"},
      {"FORM\x00\x00\x00\x00"
       "AIFF"s,
       "audio/aiff"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x00\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"\x00\x00\x00\x14"
       "ftypisom\x00\x00\x02\x00isom"s,
       "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"OTTO\x00"s, "font/otf"},
      {"ttcf\x00"s, "font/collection"},
      {"wOFF\x00"s, "font/woff"},
      {"wOF2\x00"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00"
       "asm\x01\x00"s,
       "application/wasm"},
      // Only the first 512 bytes count.
      {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},
  };
  // The last row puts \x01 at index 512, just past the inspected range of 0 to 511, so it stays
  // text; the same byte at index 0 of the third row gives application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.data;
}

TEST(MimeTypes, BuiltInTableAndCaseInsensitiveLookup) {
  struct Case {
    std::string ext, want;
  } cases[] = {
      {".png", "image/png"},
      {".PNG", "image/png"},
      {".Jpg", "image/jpeg"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},
      {".no-such-extension", ""},
      {"", ""},
  };
  // An unknown or empty extension yields an empty string, not an error.
  for (const auto& c : cases) EXPECT_EQ(MimeTypeByExtension(c.ext), c.want) << c.ext;
}

TEST(MimeTypes, RegistrationValidatesAndWins) {
  struct Case {
    std::string ext, type;
    bool ok;
  } cases[] = {
      {"vzbad", "image/x-bad", false},
      {".vzbad", "not a type", false},
      {".vzbad", "image/", false},
      {".vzbad", "image/x; charset", false},
      {".vzbad", "image/x; a=1; a=2", false},
      {".vzok", "image/x-ok", true},
      {".vzparam", "image/x-ok; q=\"quoted value\";", true},
  };
  for (const auto& c : cases) {
    // A trailing semicolon after a parameter is accepted, but a parameter without a value or a
    // repeated parameter name is refused.
    EXPECT_EQ(RegisterMimeType(c.ext, c.type).ok(), c.ok) << c.ext << " " << c.type;
  }
  // All four .vzbad attempts were refused, so the empty result shows that a failed registration
  // stores nothing.
  EXPECT_EQ(MimeTypeByExtension(".vzbad"), "");
  EXPECT_EQ(RegisterMimeType("vzbad", "image/png").error().message(),
            "mime: extension \"vzbad\" missing leading dot");

  ASSERT_TRUE(RegisterMimeType(".VzCase", "image/x-first").ok());
  ASSERT_TRUE(RegisterMimeType(".VzCase", "image/x-second").ok());
  EXPECT_EQ(MimeTypeByExtension(".VzCase"), "image/x-second");
  // This spelling was never registered, so the second registration must have replaced the first
  // regardless of letter case.
  EXPECT_EQ(MimeTypeByExtension(".vzcase"), "image/x-second");
  EXPECT_EQ(MimeTypeByExtension(".VZCASE"), "image/x-second");

  // Text types are taken to be UTF-8 unless they say otherwise.
  ASSERT_TRUE(RegisterMimeType(".vztext", "text/x-vuzel").ok());
  EXPECT_EQ(MimeTypeByExtension(".vztext"), "text/x-vuzel; charset=utf-8");
  ASSERT_TRUE(RegisterMimeType(".vzlatin", "text/x-vuzel; charset=latin1").ok());
  EXPECT_EQ(MimeTypeByExtension(".vzlatin"), "text/x-vuzel; charset=latin1");
}

}  // namespace
}  // namespace vuzel::http
