/*
 * Tests the JPEG reader's limits: how many progressive scans it accepts, how much CPU time it may
 * spend and which output size it writes. Jpeg produces the input with libjpeg, either baseline or
 * with a given scan script, so a file with an extreme number of scans can be made on demand. The
 * scan limit is checked through DecodeImage and DecodeThumbnailPixels, since both must refuse. The
 * other tests call DecodeJpegRows through DecodeInto, which supplies a plain buffer as the row
 * target.
 */
#include "media/codec_jpeg_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "media/codec.h"
#include "media/thumbnail.h"

namespace vuzel {
namespace {

// A colour JPEG written with libjpeg. `scans` empty: baseline; else that progressive scan script.
std::string Jpeg(int w, int h, const std::vector<jpeg_scan_info>& scans) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager has to be set before jpeg_create_compress, which reports through it.
  // libjpeg's standard handler exits the process on an error, so an invalid scan script ends the
  // test run.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and stores its address and length in `out` and `size`.
  // Both are final after jpeg_finish_compress, and the caller must free the buffer.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // jpeg_set_defaults clears the scan script, so it is set afterwards. The pointer is borrowed:
  // `scans` must live until compression is finished.
  if (!scans.empty()) {
    c.scan_info = scans.data();
    c.num_scans = int(scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      // Red rises from left to right and green from top to bottom. With w = 96 the last column
      // gets 95 * 255 / 96 = 252, so the value stays within a byte.
      row[size_t(x) * 3] = uint8_t(x * 255 / w);
      row[size_t(x) * 3 + 1] = uint8_t(c.next_scanline * 255 / c.image_height);
      row[size_t(x) * 3 + 2] = 128;
    }
    JSAMPROW p = row.data();
    // Advances next_scanline by one, which both ends the loop and moves the green ramp on.
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

// A valid progressive script: the DC of all components, then every AC coefficient of every
// component in a scan of its own (190 scans).
std::vector<jpeg_scan_info> OneScanPerCoefficient() {
  std::vector<jpeg_scan_info> scans;
  // The fields are the component count, the component indices, the first and last coefficient, and
  // the two successive approximation bit positions. DC must come before the AC scans of a
  // component.
  scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int comp = 0; comp < 3; ++comp) {
    // The band k to k holds a single coefficient. That gives 3 * 63 = 189 AC scans, and 190 with
    // the DC scan.
    for (int k = 1; k < 64; ++k) scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
  }
  return scans;
}

// The usual ten-scan progression of libjpeg's jpeg_simple_progression.
std::vector<jpeg_scan_info> SimpleProgression() {
  // The first pass holds back low bits, which later scans add. Luminance AC arrives in the bands
  // 1-5 and 6-63 without its two lowest bits, then scan 6 adds one and scan 10 the other. Scan 7
  // completes the DC values.
  return {{3, {0, 1, 2, 0}, 0, 0, 0, 1},  {1, {0, 0, 0, 0}, 1, 5, 0, 2},
          {1, {2, 0, 0, 0}, 1, 63, 0, 1}, {1, {1, 0, 0, 0}, 1, 63, 0, 1},
          {1, {0, 0, 0, 0}, 6, 63, 0, 2}, {1, {0, 0, 0, 0}, 1, 63, 2, 1},
          {3, {0, 1, 2, 0}, 0, 0, 1, 0},  {1, {2, 0, 0, 0}, 1, 63, 1, 0},
          {1, {1, 0, 0, 0}, 1, 63, 1, 0}, {1, {0, 0, 0, 0}, 1, 63, 1, 0}};
}

// The same bytes go through both decoders. Ten scans must pass and 190 must fail, so the limit can
// move between these without breaking the test.
TEST(JpegReader, ProgressiveFilesWithTooManyScansAreRefusedByBothDecoders) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"baseline", Jpeg(96, 64, {}), true},
      {"ten scans", Jpeg(96, 64, SimpleProgression()), true},
      {"190 scans", Jpeg(96, 64, OneScanPerCoefficient()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Image> img = DecodeImage(c.bytes);
    Result<Image> thumb = DecodeThumbnailPixels(c.bytes, {.maxSide = 32});
    EXPECT_EQ(img.ok(), c.ok);
    EXPECT_EQ(thumb.ok(), c.ok);
    if (c.ok) {
      ASSERT_TRUE(img.ok()) << img.error().message();
      EXPECT_EQ(img->Width(), 96);
      ASSERT_TRUE(thumb.ok()) << thumb.error().message();
      // The longer side, 96, is brought down to maxSide.
      EXPECT_EQ(thumb->Width(), 32);
    } else {
      // Fatal, because error() is read next.
      ASSERT_FALSE(img.ok());
      EXPECT_NE(img.error().message().find("too many scans"), std::string::npos)
          << img.error().message();
      ASSERT_FALSE(thumb.ok());
      EXPECT_NE(thumb.error().message().find("too many scans"), std::string::npos)
          << thumb.error().message();
    }
  }
}

// Decodes into `out`, rows of `stride` bytes one after the other.
Status DecodeInto(std::string_view data, const JpegDecodeOptions& opts, uint8_t* out, size_t stride,
                  int width, int height) {
  // The state handed to the row callback as its untyped context. It is a local, which is enough
  // because DecodeJpegRows has returned before it goes away.
  struct Rows {
    uint8_t* out;
    size_t stride;
  } rows{out, stride};
  // The first callback gives the address where row y is to be written, and the second does nothing
  // here. They capture nothing and reach the buffer through the context pointer instead.
  const JpegRowTarget target{&rows,
                             [](void* ctx, int y) {
                               auto* r = static_cast<Rows*>(ctx);
                               return r->out + r->stride * size_t(y);
                             },
                             [](void*, int) {}};
  return DecodeJpegRows(data, opts, width, height, target);
}

// Decodes the same file twice, first with the default budget and then with none, so the budget is
// the one difference between success and failure. A zero budget makes the outcome independent of
// the machine's speed.
TEST(JpegReader, StopsOnceTheCPUBudgetIsSpent) {
  const std::string bytes = Jpeg(256, 256, SimpleProgression());
  std::vector<uint8_t> out(256 * 256 * 4);
  JpegDecodeOptions opts;
  EXPECT_TRUE(DecodeInto(bytes, opts, out.data(), 256 * 4, 256, 256));
  opts.budget = std::chrono::nanoseconds(0);
  Status spent = DecodeInto(bytes, opts, out.data(), 256 * 4, 256, 256);
  ASSERT_FALSE(spent);
  EXPECT_NE(spent.error().message().find("CPU time"), std::string::npos) << spent.error().message();
}

TEST(JpegReader, ScaledOutputMustMatchTheGivenSize) {
  const std::string bytes = Jpeg(100, 60, {});
  Result<JpegHeader> header = ReadJpegHeader(bytes);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->width, 100);
  EXPECT_EQ(header->height, 60);
  EXPECT_FALSE(header->cmyk);
  // Two eighths is a quarter: 100x60 becomes 25x15, at 3 bytes per pixel for RGB.
  const JpegDecodeOptions quarter{.pixels = JpegPixels::kRGB, .scaleEighths = 2};
  std::vector<uint8_t> out(25 * 15 * 3);
  EXPECT_TRUE(DecodeInto(bytes, quarter, out.data(), 25 * 3, 25, 15));
  // One column short of the scaled size. It must be refused rather than cropped, as the caller's
  // buffer is laid out for the size it names.
  EXPECT_FALSE(DecodeInto(bytes, quarter, out.data(), 24 * 3, 24, 15));
  // Starts with the JPEG start marker, but no valid marker follows.
  EXPECT_FALSE(ReadJpegHeader("\xFF\xD8 not a jpeg").ok());
}

}  // namespace
}  // namespace vuzel
