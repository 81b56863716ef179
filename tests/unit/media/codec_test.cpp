/*
 * Tests encoding to and decoding from PNG, JPEG, GIF and WebP. Small pictures are encoded into a
 * StringSink, then the bytes are inspected directly or decoded again and compared, exactly for
 * lossless formats and within a tolerance for lossy ones. Fixture files cover source kinds that
 * the encoders here are not asked to write. Further tests cut files short or patch the sizes in
 * their headers, and expect an error instead of a partial picture or a huge allocation.
 */
#include "media/codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "media/plan9_palette.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

using namespace std::string_literals;

// A failed encode is reported but does not stop the test; the caller then gets whatever reached
// the sink.
std::string Encode(const Image& img, std::string_view ext) {
  StringSink sink;
  Status s = encodeImage(sink, img, ext);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return sink.str();
}

std::string EncodeWebPWith(const Image& img, WebPSettings settings) {
  StringSink sink;
  Status s = EncodeWebP(sink, img, settings);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return sink.str();
}

// Largest difference over all four channels, alpha included. It walks the size of `a`, so `b` must
// be at least as large; the round-trip test asserts the size first. The bytes are promoted to int
// before subtracting, so a negative difference does not wrap.
int MaxChannelDiff(const Image& a, const Image& b) {
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(a.At(x, y)[c] - b.At(x, y)[c]));
    }
  }
  return worst;
}

// A smooth opaque picture, the kind lossy codecs keep close.
Image Gradient(int w, int h) {
  // Both sides must be at least 2, as the ramps divide by w - 1 and h - 1. In return they reach
  // the full range: with w = 64, column 63 gets 63 * 255 / 63 = 255.
  Image img = Image::Create(w, h).value();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = 128;
      p[3] = 255;
    }
  }
  return img;
}

TEST(Codec, SniffsTheFormatFromTheLeadingBytes) {
  // Inputs with NUL bytes carry the s suffix, since a plain literal would end at the first NUL.
  // The WAVE entry shows that RIFF alone does not make a WebP: the tag at byte 8 counts as well.
  struct Case {
    std::string data;
    ImageFormat want;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n....", ImageFormat::kPng},
      {"\xff\xd8\xff\xe0", ImageFormat::kJpeg},
      {"GIF87a..", ImageFormat::kGif},
      {"GIF89a..", ImageFormat::kGif},
      {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::kWebP},
      {"RIFF\x10\0\0\0WAVEfmt "s, ImageFormat::kUnknown},
      {"BM6\0\0\0"s, ImageFormat::kUnknown},
      {"", ImageFormat::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffImageFormat(c.data), c.want) << c.data;
  Result<Image> img = DecodeImage("plain text");
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().message(), "image: unknown format");
}

// What comes back of an image after encoding and decoding: exact for PNG and lossless WebP,
// close for the lossy formats.
TEST(Codec, RoundTripsKeepSizeAndPixels) {
  // `tolerance` is the largest channel difference allowed at any pixel. Zero stands for the
  // lossless encoders; the lossy ones get what a smooth gradient needs.
  struct Case {
    const char* name;
    std::function<std::string(const Image&)> encode;
    int tolerance;
  } cases[] = {
      {"png", [](const Image& i) { return Encode(i, ".png"); }, 0},
      {"webp lossless", [](const Image& i) { return EncodeWebPWith(i, {.Lossless = true}); }, 0},
      {"jpeg", [](const Image& i) { return Encode(i, ".jpg"); }, 10},
      {"webp lossy", [](const Image& i) { return Encode(i, ".webp"); }, 24},
  };
  const Image src = Gradient(64, 48);
  for (const auto& c : cases) {
    Result<Image> back = DecodeImage(c.encode(src));
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().message();
    // The size is asserted before the pixels are compared, because MaxChannelDiff reads both
    // images at the same coordinates.
    ASSERT_EQ(back->Width(), 64) << c.name;
    ASSERT_EQ(back->Height(), 48) << c.name;
    EXPECT_LE(MaxChannelDiff(src, *back), c.tolerance) << c.name;
  }
}

TEST(Codec, TransparencySurvivesPNGAndLosslessWebP) {
  // Gives three alpha levels in one picture: 0 in the top row, 255 in the bottom row and 128
  // between. The colour under half-transparent pixels must come back exactly, which would reveal
  // rounding from premultiplied alpha.
  Image src = PositionImage(20, 10, 128);
  for (int x = 0; x < 20; ++x) src.At(x, 0)[3] = 0;  // a fully transparent row
  for (int x = 0; x < 20; ++x) src.At(x, 9)[3] = 255;
  for (const std::string& data : {Encode(src, ".png"), EncodeWebPWith(src, {.Lossless = true})}) {
    Result<Image> back = DecodeImage(data);
    ASSERT_TRUE(back.ok()) << back.error().message();
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        // The encoder may change the colour under a fully transparent pixel, nothing else.
        if (src.At(x, y)[3] == 0) {
          EXPECT_EQ(back->At(x, y)[3], 0);
        } else {
          EXPECT_EQ(PixelAt(*back, x, y), PixelAt(src, x, y)) << x << "," << y;
        }
      }
    }
  }
}

TEST(Codec, PNGDropsTheAlphaChannelOnlyWhenEveryPixelIsOpaque) {
  // Byte 25 of a PNG is the colour type of its header: 2 is RGB, 6 is RGBA.
  EXPECT_EQ(Encode(PositionImage(4, 4), ".png")[25], 2);
  Image translucent = PositionImage(4, 4);
  // One pixel, one step below opaque, is enough to keep the alpha channel.
  translucent.At(3, 3)[3] = 254;
  EXPECT_EQ(Encode(translucent, ".png")[25], 6);
}

TEST(Codec, EncodesByTheExtensionInAnyCase) {
  const Image img = PositionImage(8, 8);
  struct Case {
    const char* ext;
    ImageFormat want;
  } cases[] = {
      {".jpg", ImageFormat::kJpeg}, {".JPEG", ImageFormat::kJpeg}, {".Png", ImageFormat::kPng},
      {".gif", ImageFormat::kGif},  {".WEBP", ImageFormat::kWebP},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffImageFormat(Encode(img, c.ext)), c.want) << c.ext;
  // An unsupported extension must be refused before a single byte reaches the sink, and the
  // message quotes the extension, even an empty one.
  for (const char* ext : {".bmp", ".tiff", ""}) {
    StringSink sink;
    Status s = encodeImage(sink, img, ext);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), std::string("未対応の画像形式です: ") + ext);
    EXPECT_TRUE(sink.str().empty());
  }
}

TEST(Codec, JPEGIsWrittenAtQuality95WithoutMetadataAndOverBlack) {
  Image img = SolidImage(16, 16, {200, 100, 50, 255});
  for (int x = 0; x < 16; ++x) {
    // The hidden pixels keep their colour 200, 100, 50. If alpha were merely dropped, the top half
    // would decode to that colour rather than to black.
    for (int y = 0; y < 8; ++y) img.At(x, y)[3] = 0;  // top half transparent
  }
  const std::string jpeg = Encode(img, ".jpg");
  // The first luminance quantisation value is 16 scaled by quality: 2 at quality 95.
  const size_t dqt = jpeg.find("\xff\xdb");
  ASSERT_NE(dqt, std::string::npos);
  // After the two marker bytes come two length bytes and one byte for precision and table number,
  // so the first value is at offset 5. At quality 95 the scale is 200 - 2 * 95 = 10 percent, and
  // (16 * 10 + 50) / 100 gives 2.
  EXPECT_EQ(uint8_t(jpeg[dqt + 5]), 2);
  EXPECT_EQ(jpeg.find("Exif"), std::string::npos);
  // FF E1 is the APP1 marker that carries Exif. Compressed pixel data cannot imitate it, because
  // JPEG puts a zero byte after an FF there.
  EXPECT_EQ(jpeg.find("\xff\xe1"), std::string::npos);
  Result<Image> back = DecodeImage(jpeg);
  ASSERT_TRUE(back.ok());
  EXPECT_LE(back->At(4, 2)[0], 8);  // transparent: black
  EXPECT_NEAR(back->At(4, 12)[0], 200, 8);
}

TEST(Codec, WebPRefusesSidesBeyondItsFormatLimit) {
  // One pixel past the limit in width and a single row high, so the side length is what fails and
  // not the number of pixels.
  const Image wide = SolidImage(kWebPMaxDimension + 1, 1, {1, 2, 3, 255});
  StringSink sink;
  Status s = encodeImage(sink, wide, ".webp");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "WebPで保存できる大きさ (16383×16383) を超えています: 16384x1");
  // The limit itself is still allowed.
  EXPECT_TRUE(encodeImage(sink, SolidImage(kWebPMaxDimension, 1, {1, 2, 3, 255}), ".webp").ok());
}

TEST(Codec, GIFUsesThePlan9PaletteAndDiffusesTheError) {
  // A grey that the palette lacks comes back as a mixture of palette greys averaging to it.
  const Image grey = SolidImage(32, 32, {0x80, 0x80, 0x80, 255});
  const std::string gif = Encode(grey, ".gif");
  // Screen descriptor flags: a global table of 256 entries, which is the Plan 9 palette.
  ASSERT_EQ(uint8_t(gif[10]) & 0x87, 0x87);
  const auto& pal = Plan9Palette();
  for (size_t i = 0; i < 256; ++i) {
    // The table starts after the 6-byte signature and the 7-byte screen descriptor, with three
    // bytes per colour.
    const auto* c = reinterpret_cast<const uint8_t*>(gif.data() + 13 + i * 3);
    ASSERT_EQ((PaletteColor{c[0], c[1], c[2]}), pal[i]) << i;
  }
  Result<Image> back = DecodeImage(gif);
  ASSERT_TRUE(back.ok()) << back.error().message();
  long sum = 0;
  bool mixed = false;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      sum += back->At(x, y)[0];
      mixed = mixed || back->At(x, y)[0] != back->At(0, 0)[0];
    }
  }
  // Both checks are needed: a flat grey close to 0x80 could meet the average alone, and a mixture
  // alone says nothing about its brightness.
  EXPECT_TRUE(mixed);
  EXPECT_NEAR(double(sum) / (32 * 32), 0x80, 2.0);
}

TEST(Codec, DecodesEachSourceKindToStraightRGBA) {
  // One pixel to look at and the straight RGBA value expected there. The case's tolerance applies
  // to its alpha as well.
  struct Probe {
    int x, y;
    Rgba want;
  };
  struct Case {
    const char* file;
    int w, h;
    int tolerance;
    std::vector<Probe> probes;
  } cases[] = {
      {"cmyk.jpg", 16, 16, 6, {{8, 8, {255, 0, 0, 255}}}},
      {"gray.jpg", 16, 16, 2, {{3, 3, {100, 100, 100, 255}}}},
      // EXIF orientation 6: stored 32x16 with red left of blue, upright red above blue.
      {"orient6.jpg", 16, 32, 30, {{8, 4, {254, 0, 0, 255}}, {8, 28, {0, 0, 254, 255}}}},
      {"png16.png", 4, 4, 0, {{1, 1, {0x12, 0x34, 0xff, 255}}}},
      {"palette_trns.png", 4, 4, 0, {{0, 0, {0, 0, 0, 0}}, {3, 3, {0, 255, 0, 255}}}},
      {"interlaced.gif",
       3,
       8,
       0,
       {{1, 0, {0, 0, 0, 255}},
        {1, 3, {96, 96, 96, 255}},
        {2, 5, {160, 160, 160, 255}},
        {0, 7, {224, 224, 224, 255}}}},
      // First frame only, at its offset on the logical screen.
      {"offset.gif", 8, 8, 0, {{0, 0, {0, 0, 0, 0}}, {3, 3, {255, 0, 0, 255}}}},
      {"transparent.gif", 4, 2, 0, {{0, 1, {0, 0, 0, 0}}, {3, 0, {255, 0, 0, 255}}}},
  };
  // In the interlaced GIF the expected grey is 32 times the row number, 160 at row 5 for example,
  // so rows left in their stored order would show. Sizes are those after EXIF turning, hence 16x32
  // for orient6.jpg.
  for (const auto& c : cases) {
    Result<Image> img = DecodeImageFile(FixtureFile("images", c.file).string());
    ASSERT_TRUE(img.ok()) << c.file << ": " << img.error().message();
    ASSERT_EQ(img->Width(), c.w) << c.file;
    ASSERT_EQ(img->Height(), c.h) << c.file;
    for (const Probe& p : c.probes) {
      const Rgba got = PixelAt(*img, p.x, p.y);
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_NEAR(got[size_t(ch)], p.want[size_t(ch)], c.tolerance)
            << c.file << " at " << p.x << "," << p.y << " channel " << ch;
      }
    }
  }
}

TEST(Codec, DamagedFilesFailInsteadOfDecodingPartly) {
  const Image img = Gradient(64, 64);
  for (const char* ext : {".png", ".jpg", ".gif", ".webp"}) {
    const std::string whole = Encode(img, ext);
    // Cuts in the pixel data, in or near the headers, and right after the signature. Twelve bytes
    // still identify each format, since WebP's tag ends at byte 12, so the failure has to come
    // from the decoder and not from sniffing.
    for (size_t keep : {whole.size() * 2 / 3, size_t(40), size_t(12)}) {
      Result<Image> got = DecodeImage(whole.substr(0, keep));
      EXPECT_FALSE(got.ok()) << ext << " cut to " << keep;
    }
  }
}

// Builds one PNG chunk: big-endian length, type, data, CRC. The length counts the data alone,
// while the CRC covers type and data. The 13 bytes of IHDR data give the length bytes 00 00 00 0D.
std::string PngChunk(std::string_view type, const std::string& data) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(data.size() >> shift));
  std::string body = std::string(type) + data;
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(crc >> shift));
  return out;
}

// Most significant byte first, as PNG stores integers: 100000 becomes 00 01 86 A0.
std::string BigEndian32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Files whose header declares more pixels than the budget: refused from the header, with the
// size message, before the pixel memory would be allocated.
TEST(Codec, HeadersDeclaringTooManyPixelsAreRefused) {
  const Image small = PositionImage(8, 8);
  // Made by hand with correct checksums, so a CRC error cannot get in before the size check. The
  // last five header bytes are given with their length because they contain NULs; they stand for 8
  // bits per channel and RGBA.
  std::string png = "\x89PNG\r\n\x1a\n" +
                    PngChunk("IHDR", BigEndian32(100000) + BigEndian32(100000) +
                                         std::string("\x08\x06\x00\x00\x00", 5)) +
                    PngChunk("IEND", "");

  std::string jpeg = Encode(small, ".jpg");
  const size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // Behind the marker come two length bytes and one precision byte, then height and width with two
  // bytes each. FD E8 is 65000.
  jpeg.replace(sof + 5, 4, "\xfd\xe8\xfd\xe8");  // 65000 x 65000

  std::string gif = Encode(small, ".gif");
  // A comma starts an image descriptor. Finding it right behind the 13 header bytes and 256 * 3
  // palette bytes proves that no extension sits between, so the offsets below hold.
  ASSERT_EQ(gif[13 + 768], ',');
  gif.replace(6, 4, "\xff\xff\xff\xff");             // logical screen
  // Width and height follow the comma and the 2-byte left and top positions, at offset 5.
  gif.replace(13 + 768 + 5, 4, "\xff\xff\xff\xff");  // first frame

  std::string webp = EncodeWebPWith(small, {.Lossless = true});
  // The lossless chunk must come first for the fixed offsets to hold: its tag is at 12, its size
  // at 16, the signature byte at 20 and the packed size from 21 to 24.
  ASSERT_EQ(webp.substr(12, 4), "VP8L");
  // 14 bits each of width - 1 and height - 1 after the signature byte: 16384 x 16384.
  uint32_t bits = uint8_t(webp[21]) | uint8_t(webp[22]) << 8 | uint8_t(webp[23]) << 16 |
                  uint32_t(uint8_t(webp[24])) << 24;
  // Keeps the top four bits, which are not part of the size, and sets both 14-bit fields to 16383,
  // meaning 16384. The product, 268435456, is over the limit of 120000000.
  bits = (bits & 0xF0000000u) | 0x3FFF | (0x3FFFu << 14);
  // Written back with the low byte first, in the order it was read.
  for (int i = 0; i < 4; ++i) webp[size_t(21 + i)] = char(bits >> (8 * i));

  struct Case {
    const char* name;
    std::string data;
    std::string message;
  } cases[] = {
      {"png", png, "画像が大きすぎます: 100000x100000 (上限 120000000 ピクセル)"},
      {"jpeg", jpeg, "画像が大きすぎます: 65000x65000 (上限 120000000 ピクセル)"},
      {"gif", gif, "画像が大きすぎます: 65535x65535 (上限 120000000 ピクセル)"},
      {"webp", webp, "画像が大きすぎます: 16384x16384 (上限 120000000 ピクセル)"},
  };
  for (const auto& c : cases) {
    Result<Image> got = DecodeImage(c.data);
    ASSERT_FALSE(got.ok()) << c.name;
    // Comparing the full message shows that the size check refused the file and not some later
    // complaint about its missing or mismatched pixel data.
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

// The two failures carry different prefixes. A missing file fails at opening, with the path and
// system reason, while a shell script opens well and fails at decoding, with the decoder's own
// message appended.
TEST(Codec, FileDecodingNamesTheFailingStep) {
  Result<Image> missing = DecodeImageFile("/nonexistent/x.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "ファイルを開けません: open /nonexistent/x.png: no such file or directory");
  Result<Image> text = DecodeImageFile(FixtureFile("images", "make_image_fixtures.sh").string());
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "画像のデコードに失敗しました: image: unknown format");
}

}  // namespace
}  // namespace vuzel
