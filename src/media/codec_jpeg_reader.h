// JPEG decoding through the libjpeg API with limits that a hostile file cannot get around: a
// progressive file may hold any number of scans, and every scan walks the whole image again, so a
// small file can cost minutes. Decoding stops past kMaxJpegScans scans or once it has used
// kJpegDecodeBudget of the thread's CPU time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// Ordinary progressive files have about ten scans; encoders that tune their scripts stay well
// below this.
inline constexpr int kMaxJpegScans = 100;
// Far more than any image within the pixel limits needs.
inline constexpr std::chrono::milliseconds kJpegDecodeBudget{5000};

struct JpegHeader {
  int width = 0;
  int height = 0;
  bool cmyk = false;  // CMYK or YCCK: decoded to CMYK
};

enum class JpegPixels { kRGB, kRGBA, kCMYK };

struct JpegDecodeOptions {
  JpegPixels pixels = JpegPixels::kRGBA;
  int scaleEighths = 8;  // output size = ceil(size * scaleEighths / 8), 1..16
  bool fast = false;     // fast integer transform and plain upsampling (previews)
  bool strict = true;    // a warning (corrupt data, a premature end) fails the decode
  int maxScans = kMaxJpegScans;
  std::chrono::nanoseconds budget = kJpegDecodeBudget;
};

Result<JpegHeader> ReadJpegHeader(std::string_view data);

// The output size for a scale, as the decoder computes it.
inline int JpegScaled(int size, int scaleEighths) { return (size * scaleEighths + 7) / 8; }

// Where decoded rows go: row(ctx, y) is the memory of output row y (`width` pixels of 3 bytes for
// RGB, 4 for RGBA and CMYK), done(ctx, y) is told once it is written. Neither may throw.
struct JpegRowTarget {
  void* ctx = nullptr;
  uint8_t* (*row)(void* ctx, int y) = nullptr;
  void (*done)(void* ctx, int y) = nullptr;
};

// Decodes row by row; `width` x `height` must be the scaled size.
Status DecodeJpegRows(std::string_view data, const JpegDecodeOptions& opts, int width, int height,
                      const JpegRowTarget& target);

}  // namespace vuzel
