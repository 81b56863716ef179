/*
 * Brightens the background of an image and saves the result as a new file beside it. The path runs
 * from decoding, through optional detection of the white point, to validation, a 256-entry level
 * table, the per-pixel blend and the encoder. Since channels are bytes, the costly power function
 * runs at most once per table entry, not per pixel. The pixel loops step four bytes at a time and
 * leave the fourth, alpha, as it is.
 */
#include "library/whiten.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/number_format.h"
#include "base/path.h"
#include "library/edit_paths.h"
#include "library/file_ops.h"
#include "library/replace_file.h"
#include "library/service.h"
#include "media/codec.h"

namespace vuzel {

namespace {

uint8_t roundClamp(double v) {
  // Written as a negation so that NaN, for which v > 0 is false, also gives 0 instead of reaching
  // the cast.
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return uint8_t(std::round(v));
}

}  // namespace

Status WhitenOptions::Validate() const {
  if (WhitePoint < 1 || WhitePoint > 255) {
    return Errorf("白点は 1〜255 の範囲で指定してください: {}", WhitePoint);
  }
  if (BlackPoint < 0 || BlackPoint > 254) {
    return Errorf("黒点は 0〜254 の範囲で指定してください: {}", BlackPoint);
  }
  if (BlackPoint >= WhitePoint) {
    return Errorf("黒点 ({}) は白点 ({}) より小さくしてください", BlackPoint, WhitePoint);
  }
  // NaN would slip through both range comparisons, so it needs the isfinite test.
  if (!std::isfinite(Gamma) || Gamma < 0.2 || Gamma > 3.0) {
    return Errorf("ガンマは 0.2〜3.0 の範囲で指定してください: {}", FormatFloatG(Gamma));
  }
  if (Strength < 1 || Strength > 100) {
    return Errorf("強さは 1〜100 の範囲で指定してください: {}", Strength);
  }
  return Ok();
}

uint8_t levelValue(int v, int whitePoint, int blackPoint, double gamma) {
  if (v <= blackPoint) return 0;
  if (v >= whitePoint) return 255;
  // The two returns above leave only values strictly between black and white, so the divisor is
  // never zero. With black 0, white 230 and gamma 1, v = 115 gives t = 0.5 and 127.5, which rounds
  // to 128; gamma 2 gives 180.
  const double t = double(v - blackPoint) / double(whitePoint - blackPoint);
  return roundClamp(255.0 * std::pow(t, 1.0 / gamma));
}

uint8_t blendChannel(int original, int levelled, double strength) {
  if (strength >= 1) return uint8_t(levelled);
  if (strength <= 0) return uint8_t(original);
  return roundClamp((1 - strength) * original + strength * levelled);
}

Result<Image> ApplyWhiten(Image img, const WhitenOptions& options) {
  if (Status s = options.Validate(); !s) return s.error();
  std::array<uint8_t, 256> level{};
  for (int v = 0; v < 256; ++v) {
    level[size_t(v)] = levelValue(v, options.WhitePoint, options.BlackPoint, options.Gamma);
  }
  const double s = options.Strength / 100.0;
  uint8_t* p = img.Pix();
  const size_t n = size_t(img.Width()) * size_t(img.Height());
  if (!options.Grayscale) {
    // Each channel maps through one table: level, then blend.
    std::array<uint8_t, 256> out{};
    for (int v = 0; v < 256; ++v) out[size_t(v)] = blendChannel(v, level[size_t(v)], s);
    for (size_t i = 0; i < n; ++i, p += 4) {
      p[0] = out[p[0]];
      p[1] = out[p[1]];
      p[2] = out[p[2]];
    }
    return img;
  }
  // blend[o * 256 + l]: the blend of an original channel o with the levelled luma l.
  std::vector<uint8_t> blend(256 * 256);
  for (int o = 0; o < 256; ++o) {
    for (int l = 0; l < 256; ++l) blend[size_t(o * 256 + l)] = blendChannel(o, l, s);
  }
  for (size_t i = 0; i < n; ++i, p += 4) {
    // The luma is taken before any channel is overwritten; all three channels then blend towards
    // the same grey.
    const size_t l = level[size_t(Luma(p[0], p[1], p[2]))];
    p[0] = blend[size_t(p[0]) * 256 + l];
    p[1] = blend[size_t(p[1]) * 256 + l];
    p[2] = blend[size_t(p[2]) * 256 + l];
  }
  return img;
}

Result<int> DetectAutoWhitePoint(const Image& img) {
  if (img.Empty()) return Error("画像が空です");
  std::array<int64_t, 256> hist{};
  int64_t counted = 0;
  const uint8_t* p = img.Pix();
  const size_t n = size_t(img.Width()) * size_t(img.Height());
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] == 0) continue;
    ++hist[size_t(Luma(p[0], p[1], p[2]))];
    ++counted;
  }
  if (counted == 0) return Error("自動白点検出の対象ピクセルがありません");
  auto smoothed = [&hist](int k) {
    int64_t sum = 0;
    for (int j = std::max(0, k - 2); j <= std::min(255, k + 2); ++j) sum += hist[size_t(j)];
    return sum;
  };
  int peak = 160;
  int64_t peakValue = -1;
  for (int k = 160; k <= 255; ++k) {
    const int64_t v = smoothed(k);
    // The strict comparison keeps the lowest of equal peaks: when all pixels have luma 250, bins
    // 248 to 252 tie and peak is 248. The search below, over 246 to 250, then finds 250, and the
    // result is 248.
    if (v > peakValue) {
      peakValue = v;
      peak = k;
    }
  }
  if (peakValue == 0) return Error("明るい背景を検出できませんでした");
  int best = -1;
  int64_t bestCount = 0;
  for (int j = std::max(160, peak - 2); j <= std::min(255, peak + 2); ++j) {
    if (hist[size_t(j)] > 0 && hist[size_t(j)] >= bestCount) {
      bestCount = hist[size_t(j)];
      best = j;
    }
  }
  // Reached when the smoothed peak came only from bins below 160: luma 158 alone counts towards
  // bin 160 but lies outside the range searched.
  if (best < 0) return Error("明るい背景を検出できませんでした");
  return std::max(1, best - 2);
}

Result<WhitenResult> Service::WhitenImage(std::string_view relPath, WhitenOptions options) const {
  Result<std::string> path = resolveImageFullPath(relPath);
  if (!path.ok()) return path.error();
  Result<std::string> ext = EditableImageExtension(*path);
  if (!ext.ok()) return ext.error();
  Result<Image> img = DecodeImageFile(*path);
  if (!img.ok()) return img.error();
  // Detection comes before validation, so the checks see the detected white point.
  if (options.AutoWhite) {
    Result<int> white = DetectAutoWhitePoint(*img);
    if (!white.ok()) {
      return Wrapf(white.error(), "自動白点検出に失敗しました: {}", white.error().message());
    }
    options.WhitePoint = *white;
  }
  // The pixels move out of img here; from this point only out holds the image.
  Result<Image> out = ApplyWhiten(std::move(img).value(), options);
  if (!out.ok()) return out.error();
  const std::string name = fmt::format("{}_white{}", NameStem(PathBase(*path)), *ext);
  Result<UniqueDestination> dest = GetUniqueDestinationPath(DirPath(*path), name);
  if (!dest.ok()) return dest.error();
  if (Status s = WriteFileReplacing(
          dest->Path, [&](ImageSink& sink) { return encodeImage(sink, *out, *ext); },
          kNewFileMessages);
      !s) {
    return s.error();
  }
  Result<std::string> rel = OutputRelativePath(rootDir_, dest->Path);
  if (!rel.ok()) return rel.error();
  // Returns the white point actually used, so with AutoWhite the caller learns the detected value.
  return WhitenResult{std::move(rel).value(), options.WhitePoint};
}

}  // namespace vuzel
