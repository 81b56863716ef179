/*
 * Checks thumbnail decoding, scaling, EXIF turning and refusal of bad input across JPEG, PNG, GIF
 * and WebP. One synthetic picture of four coloured quadrants is encoded by the real codec
 * libraries, decoded back through the thumbnail code, and sampled well inside each quadrant, so a
 * wrong turn, mirror or channel order shows up as a wrong colour. The EXIF tests splice a
 * hand-built orientation block into such files. The damage tests patch or cut valid files at fixed
 * byte offsets, so those offsets depend on the layout the builders produce.
 */
#include "media/thumbnail.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "media/exif_orientation.h"

namespace vuzel {
namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

// An RGBA picture of four quadrants: red, green / blue, white; `clearRight` makes the right half
// transparent.
std::vector<uint8_t> Quadrants(int w, int h, bool clearRight = false) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // With a side of 1, w / 2 is 0 and the whole side counts as right or bottom, so the
      // one-pixel-wide and one-pixel-high cases still get a defined colour.
      const bool right = x >= w / 2;
      const bool bottom = y >= h / 2;
      const Rgb c = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      // The colour stays in place under alpha 0. A decoder that ignored alpha would show green at
      // the top right, where the tests expect white.
      p[3] = clearRight && right ? 0 : 255;
    }
  }
  return px;
}

std::vector<uint8_t> DropAlpha(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
  return rgb;
}

std::string Jpeg(const std::vector<uint8_t>& rgba, int w, int h, bool progressive = false) {
  std::vector<uint8_t> rgb = DropAlpha(rgba);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Full chroma sampling and quality 95 keep the quadrant colours close to the originals. With out
  // null the library allocates the buffer itself, so it is copied into the string before tjFree
  // releases it.
  EXPECT_EQ(tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_444, 95,
                        progressive ? TJFLAG_PROGRESSIVE : 0),
            0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// A TIFF-form EXIF block holding only an Orientation tag.
std::string ExifOrientation(int orientation, bool bigEndian) {
  std::string t;
  auto put16 = [&](int v) {
    if (bigEndian) {
      t += static_cast<char>(v >> 8);
      t += static_cast<char>(v & 255);
    } else {
      t += static_cast<char>(v & 255);
      t += static_cast<char>(v >> 8);
    }
  };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian ? 24 - 8 * i : 8 * i;
      t += static_cast<char>((v >> shift) & 255);
    }
  };
  // The block is 26 bytes: byte order at 0, 42 at 2, directory offset 8 at 4, entry count at 8,
  // tag at 10, type 3 (SHORT) at 12, count at 14, value at 18, and a zero next-directory offset at
  // 22. The orientation reader test overwrites bytes 4 and 12, so this layout must stay fixed.
  t += bigEndian ? "MM" : "II";
  put16(42);
  put32(8);
  put16(1);
  put16(0x0112);
  put16(3);
  put32(1);
  // A SHORT sits at the start of the four-byte value field in either byte order, so the two zero
  // bytes come after it even for big-endian data.
  put16(orientation);
  put16(0);
  put32(0);
  return t;
}

std::string WithJpegExif(const std::string& jpeg, const std::string& tiff) {
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  // The length includes its own two bytes: a 26-byte block with the 6-byte intro gives 34, stored
  // as 00 22.
  const size_t len = body.size() + 2;
  std::string seg = "\xFF\xE1";
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 255);
  // The segment goes right behind the two-byte start marker, ahead of the segments the encoder
  // wrote.
  return jpeg.substr(0, 2) + seg + body + jpeg.substr(2);
}

std::string Png(const std::vector<uint8_t>& rgba, int w, int h, bool interlaced = false,
                const std::string& exif = "") {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(w);
  ihdr.height = static_cast<uint32_t>(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = interlaced ? 1 : 0;
  spng_set_ihdr(ctx, &ihdr);
  if (!exif.empty()) {
    // The struct takes a non-const pointer, hence the cast. It refers to the caller's string,
    // which stays alive through the encoding below.
    spng_exif e{exif.size(), const_cast<char*>(exif.data())};
    spng_set_exif(ctx, &e);
  }
  // SPNG_FMT_PNG means the pixels already have the layout declared in the header, 8-bit RGBA here,
  // so the buffer must hold exactly w * h * 4 bytes.
  EXPECT_EQ(spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
            0);
  size_t size = 0;
  int err = 0;
  void* out = spng_get_png_buffer(ctx, &size, &err);
  std::string s(static_cast<char*>(out), size);
  // The finished buffer belongs to the caller and comes from malloc, so it is freed here and not
  // by spng_ctx_free.
  std::free(out);
  spng_ctx_free(ctx);
  return s;
}

// A GIF with a four-colour palette plus one transparent index where the picture is clear.
std::string Gif(const std::vector<uint8_t>& rgba, int w, int h, bool interlaced = false) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* b, int n) {
        // The library hands back the string through UserData and treats a return value other than
        // n as a write failure.
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(b), n);
        return n;
      },
      &err);
  // A GIF colour map must have a power of two entries, so the five colours in use are filled up to
  // eight. Index 4 is the transparent one.
  GifColorType colors[8] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(8, colors);
  // Selects GIF89a, the version that defines the graphics control extension written below.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 4;
  GifByteType ext[4];
  const size_t n = EGifGCBToExtension(&gcb, ext);
  // A graphics control block applies to the image that follows it, so it has to be written before
  // the image descriptor.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr);
  auto indexAt = [&](int x, int y) -> GifPixelType {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    // Alpha is tested first because a clear pixel still holds a quadrant colour and would
    // otherwise match the palette.
    if (p[3] == 0) return 4;
    for (GifPixelType i = 0; i < 4; ++i) {
      if (colors[i].Red == p[0] && colors[i].Green == p[1] && colors[i].Blue == p[2]) return i;
    }
    return 3;
  };
  std::vector<int> rows;
  if (interlaced) {
    // The library writes lines in the order it receives them, so interlacing is done here in four
    // passes. For h = 10 the rows go out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int pass = 0; pass < 4; ++pass) {
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int y = kStart[pass]; y < h; y += kStep[pass]) rows.push_back(y);
    }
  } else {
    for (int y = 0; y < h; ++y) rows.push_back(y);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y : rows) {
    for (int x = 0; x < w; ++x) line[x] = indexAt(x, y);
    EGifPutLine(gif, line.data(), w);
  }
  // Closing writes the GIF trailer through the callback, so it must happen before out is returned.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::string Webp(const std::vector<uint8_t>& rgba, int w, int h, bool alpha) {
  uint8_t* out = nullptr;
  size_t size = 0;
  if (alpha) {
    // The picture with transparency is stored losslessly with its alpha; the other branch drops
    // alpha and covers the lossy format.
    size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  } else {
    std::vector<uint8_t> rgb = DropAlpha(rgba);
    size = WebPEncodeRGB(rgb.data(), w, h, w * 3, 95, &out);
  }
  std::string s(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return s;
}

Rgb At(const Image& img, double fx, double fy) {
  // Positions are fractions of the size, so the same check fits any result shape. The clamp keeps
  // a fraction of 1.0 on the last pixel instead of one past it.
  const int x = std::min(img.Width() - 1, static_cast<int>(fx * img.Width()));
  const int y = std::min(img.Height() - 1, static_cast<int>(fy * img.Height()));
  const uint8_t* p = img.At(x, y);
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance = 40) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r << ","
         << want.g << "," << want.b << ")";
}

// The quadrant colours seen at the four corners of a result.
void ExpectCorners(const Image& img, Rgb tl, Rgb tr, Rgb bl, Rgb br) {
  // Samples at 20 and 80 percent keep away from the quadrant borders, where scaling and JPEG blend
  // neighbouring colours.
  EXPECT_TRUE(Near(At(img, 0.2, 0.2), tl)) << "top left";
  EXPECT_TRUE(Near(At(img, 0.8, 0.2), tr)) << "top right";
  EXPECT_TRUE(Near(At(img, 0.2, 0.8), bl)) << "bottom left";
  EXPECT_TRUE(Near(At(img, 0.8, 0.8), br)) << "bottom right";
}

TEST(Thumbnail, EveryFormatScaledDownWithItsColours) {
  constexpr int kW = 400, kH = 200;
  const std::vector<uint8_t> opaque = Quadrants(kW, kH);
  const std::vector<uint8_t> clear = Quadrants(kW, kH, true);
  struct Case {
    const char* name;
    std::string bytes;
    bool transparentRight;
  } cases[] = {
      {"jpeg", Jpeg(opaque, kW, kH), false},
      {"progressive jpeg", Jpeg(opaque, kW, kH, true), false},
      {"png", Png(opaque, kW, kH), false},
      {"png with alpha", Png(clear, kW, kH), true},
      {"interlaced png", Png(clear, kW, kH, true), true},
      {"gif", Gif(opaque, kW, kH), false},
      {"gif with transparency", Gif(clear, kW, kH), true},
      {"interlaced gif", Gif(opaque, kW, kH, true), false},
      {"lossy webp", Webp(opaque, kW, kH, false), false},
      {"lossless webp with alpha", Webp(clear, kW, kH, true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Image> img = DecodeThumbnailPixels(c.bytes, {.maxSide = 100});
    ASSERT_TRUE(img.ok()) << img.error().message();
    EXPECT_EQ(img->Width(), 100);
    EXPECT_EQ(img->Height(), 50);
    // Transparent parts are laid on white.
    ExpectCorners(*img, kRed, c.transparentRight ? kWhite : kGreen, kBlue, kWhite);

    Result<std::string> jpeg = MakeThumbnail(c.bytes, {.maxSide = 100});
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
    // FF D8 FF opens a JPEG, so the thumbnail comes out as JPEG whatever the input format was.
    EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
  }
}

TEST(Thumbnail, SizeKeepsTheShapeAndNeverEnlarges) {
  struct Case {
    int w, h, maxSide, wantW, wantH;
  } cases[] = {
      {400, 200, 100, 100, 50}, {50, 30, 320, 50, 30},     {1000, 1, 320, 320, 1},
      {3, 1000, 320, 1, 320},   {640, 640, 640, 640, 640}, {1600, 1200, 320, 320, 240},
  };
  // The longer side is brought down to maxSide and the other follows: 1600 x 1200 at 320 gives
  // 240. A side never falls to zero: 1000 x 1 at 320 works out at 0.32 and becomes 1. The 50 x 30
  // picture is already within the limit and keeps its size.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.maxSide);
    Result<Image> img =
        DecodeThumbnailPixels(Png(Quadrants(c.w, c.h), c.w, c.h), {.maxSide = c.maxSide});
    ASSERT_TRUE(img.ok()) << img.error().message();
    EXPECT_EQ(img->Width(), c.wantW);
    EXPECT_EQ(img->Height(), c.wantH);
  }
  // JPEG's scaled decoding stops short of the result; the area scaler does the rest exactly.
  Result<Image> big =
      DecodeThumbnailPixels(Jpeg(Quadrants(2400, 1800), 2400, 1800), {.maxSide = 320});
  // Going from 2400 to 320 is a factor of 7.5, so whole-number reduction alone cannot reach the
  // exact size.
  ASSERT_TRUE(big.ok()) << big.error().message();
  EXPECT_EQ(big->Width(), 320);
  EXPECT_EQ(big->Height(), 240);
  ExpectCorners(*big, kRed, kGreen, kBlue, kWhite);
}

TEST(Thumbnail, AreaAverageBlendsFineDetail) {
  // A one-pixel checkerboard halved becomes an even grey, not a pattern of black and white.
  constexpr int kSide = 64;
  std::vector<uint8_t> px(kSide * kSide * 4, 255);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Clears only the three colour bytes, so black pixels stay opaque and are not laid on white.
      if ((x + y) % 2 == 0) std::memset(&px[(static_cast<size_t>(y) * kSide + x) * 4], 0, 3);
    }
  }
  Result<Image> img = DecodeThumbnailPixels(Png(px, kSide, kSide), {.maxSide = 32});
  ASSERT_TRUE(img.ok()) << img.error().message();
  for (int y = 0; y < img->Height(); ++y) {
    for (int x = 0; x < img->Width(); ++x) {
      // Each result pixel covers a 2 x 2 block with two black and two white pixels, which averages
      // to 127.5. Picking single pixels instead would give 0 or 255.
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(img->At(x, y)[c], 128, 1);
    }
  }
  // Three to two: every result pixel still averages to the same grey.
  Result<Image> odd = DecodeThumbnailPixels(Png(px, kSide, kSide), {.maxSide = 40});
  ASSERT_TRUE(odd.ok());
  for (int y = 1; y < odd->Height() - 1; ++y) {
    // Going from 64 to 40 makes a result pixel span 1.6 source pixels per side, so its shares of
    // black and white are uneven and the tolerance is wider than before. The half-pixel offset
    // makes At land on pixel (x, y) itself, and the outermost pixels are left out.
    for (int x = 1; x < odd->Width() - 1; ++x)
      ASSERT_NEAR(At(*odd, (x + .5) / 40, (y + .5) / 40).r, 128, 40);
  }
}

// Quadrants as each orientation shows them: top left, top right, bottom left, bottom right.
struct Turned {
  int orientation;
  Rgb tl, tr, bl, br;
};
// For orientation 6 the stored picture needs a clockwise quarter turn, so the stored bottom left,
// blue, is shown at the top left and the stored top left, red, at the top right.
constexpr Turned kTurned[] = {
    {1, kRed, kGreen, kBlue, kWhite}, {2, kGreen, kRed, kWhite, kBlue},
    {3, kWhite, kBlue, kGreen, kRed}, {4, kBlue, kWhite, kRed, kGreen},
    {5, kRed, kBlue, kGreen, kWhite}, {6, kBlue, kRed, kWhite, kGreen},
    {7, kWhite, kGreen, kBlue, kRed}, {8, kGreen, kWhite, kRed, kBlue},
};

TEST(Thumbnail, ExifOrientationTurnsThePicture) {
  const std::vector<uint8_t> px = Quadrants(200, 100);
  const std::string jpeg = Jpeg(px, 200, 100);
  for (const Turned& t : kTurned) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "orientation " << t.orientation << (bigEndian ? " MM" : " II"));
      const std::string tiff = ExifOrientation(t.orientation, bigEndian);
      const std::string file = WithJpegExif(jpeg, tiff);
      EXPECT_EQ(ReadOrientation(file), t.orientation);
      Result<Image> img = DecodeThumbnailPixels(file, {.maxSide = 100});
      ASSERT_TRUE(img.ok()) << img.error().message();
      // Orientations 5 to 8 exchange width and height, so the 200 x 100 source becomes 50 x 100
      // and the limit of 100 applies to the side that ends up longer.
      const bool sideways = t.orientation >= 5;
      EXPECT_EQ(img->Width(), sideways ? 50 : 100);
      EXPECT_EQ(img->Height(), sideways ? 100 : 50);
      ExpectCorners(*img, t.tl, t.tr, t.bl, t.br);
    }
  }
  // PNG carries it in an eXIf chunk.
  Result<Image> png =
      DecodeThumbnailPixels(Png(px, 200, 100, false, ExifOrientation(6, true)), {.maxSide = 100});
  ASSERT_TRUE(png.ok()) << png.error().message();
  ExpectCorners(*png, kBlue, kRed, kWhite, kGreen);
}

TEST(Thumbnail, OrientationReaderIgnoresWhatItCannotUse) {
  const std::string jpeg = Jpeg(Quadrants(16, 16), 16, 16);
  std::string badValue = ExifOrientation(9, false);
  std::string wrongType = ExifOrientation(6, false);
  // Byte 12 is the low byte of the entry's type in little-endian order.
  wrongType[12] = 4;  // LONG instead of SHORT
  std::string pastEnd = ExifOrientation(6, false);
  // Byte 4 is the low byte of the directory offset, so it now reads 127 in a block of 26 bytes.
  pastEnd[4] = '\x7F';  // first directory far beyond the block
  const std::string cases[] = {
      jpeg,                           // no EXIF
      WithJpegExif(jpeg, badValue),   // out of range
      WithJpegExif(jpeg, wrongType),  // not a SHORT
      WithJpegExif(jpeg, pastEnd),    // directory outside the block
      WithJpegExif(jpeg, "II*\0"),    // truncated header
      WithJpegExif(jpeg, "XX*\0\x08\0\0\0"),
      "",
      "\xFF\xD8\xFF\xE1\xFF\xFF",  // segment longer than the file
  };
  // Whatever cannot be used reads as 1, the orientation that leaves the picture unturned, so
  // callers need no separate error path.
  for (const std::string& c : cases) EXPECT_EQ(ReadOrientation(c), 1);
}

TEST(Thumbnail, DamagedOrHugeImagesAreRefused) {
  const std::vector<uint8_t> px = Quadrants(64, 64);
  const std::string jpeg = Jpeg(px, 64, 64);
  const std::string png = Png(px, 64, 64);

  // A JPEG whose frame header claims 60000 x 60000 pixels.
  std::string hugeJpeg = jpeg;
  const size_t sof = hugeJpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Behind the two marker bytes come two of length and one of precision, so height starts at 5 and
  // width at 7. Both are set to 0xEA60, which is 60000.
  hugeJpeg[sof + 5] = '\xEA';
  hugeJpeg[sof + 6] = '\x60';
  hugeJpeg[sof + 7] = '\xEA';
  hugeJpeg[sof + 8] = '\x60';

  // A PNG whose header claims 100000 x 100000 pixels, with a correct checksum.
  std::string hugePng = png;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) hugePng[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The signature takes 8 bytes and the IHDR length and type another 8, which puts width at 16 and
  // height at 20. The 13 data bytes end at 29, where the checksum sits; it covers 17 bytes from
  // offset 12, type and data. Recomputing it last ensures that the refusal is not caused by a bad
  // checksum.
  put32(16, 100000);
  put32(20, 100000);
  put32(29,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(hugePng.data() + 12), 17)));

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not an image at all"},
      {"jpeg header only", jpeg.substr(0, 40)},
      {"huge jpeg", hugeJpeg},
      {"png signature only", png.substr(0, 8)},
      {"png cut in its data", png.substr(0, png.size() / 2)},
      {"huge png", hugePng},
      {"gif header only", "GIF89a\x10\0\x10\0"},
      {"gif without an image", Gif(px, 64, 64).substr(0, 13) + ";"},
      {"webp header only", std::string("RIFF\x20\0\0\0WEBPVP8 ", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = MakeThumbnail(c.bytes, {.maxSide = 100});
    EXPECT_FALSE(got.ok());
  }
}

}  // namespace
}  // namespace vuzel
