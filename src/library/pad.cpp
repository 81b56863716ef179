/*
 * Places an image on a canvas of another size over a filled background and writes the result as a
 * new file beside the source. PadImage drives it: the file is decoded, geometry and colour are
 * worked out, the pixels are composed, and the canvas is encoded through a temporary file.
 * Geometry and colour touch no pixels, so a bad size or colour is refused before the canvas is
 * allocated. Failures travel as Result errors, except in the colour parser, which reports through
 * its Ok flag.
 */
#include "library/pad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/path.h"
#include "base/strings.h"
#include "library/edit_paths.h"
#include "library/file_ops.h"
#include "library/replace_file.h"
#include "library/service.h"
#include "media/codec.h"

namespace vuzel {

namespace {

// Knows lower case only, so the caller lowers the text first; -1 marks any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Source-over of one straight-alpha pixel onto another, in place.
void blendOver(uint8_t* dst, const uint8_t* src) {
  const int sa = src[3];
  if (sa == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  if (sa == 0) return;
  // sa is 1..254 here, so outA is at least 255 and the division below cannot be by zero.
  const int da = dst[3];
  // Alphas in 0..255*255: out = sa + da (1 - sa).
  const int outA = sa * 255 + da * (255 - sa);
  for (int c = 0; c < 3; ++c) {
    // Both terms carry the 255*255 alpha scale, which dividing by outA removes; adding half of
    // outA rounds. White at alpha 128 over opaque black: (8323200 + 32512) / 65025 gives 128.
    const int premul = src[c] * sa * 255 + dst[c] * da * (255 - sa);
    dst[c] = uint8_t((premul + outA / 2) / outA);
  }
  dst[3] = uint8_t((outA + 127) / 255);
}

}  // namespace

ParsedColor ParseHexColor(std::string_view text) {
  const std::string s(TrimSpace(ToLowerASCII(text)));
  if (s.empty() || s == "transparent" || s == "none") return {0, 0, 0, 0, true};
  std::string_view hex = s;
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  int digits[8];
  // Must precede the loop: it keeps the index inside digits[8] and leaves only length 8 for the
  // default case below.
  if (hex.size() != 3 && hex.size() != 4 && hex.size() != 6 && hex.size() != 8) return {};
  for (size_t i = 0; i < hex.size(); ++i) {
    digits[i] = hexDigit(hex[i]);
    if (digits[i] < 0) return {};
  }
  // Times 17 repeats the digit: "8" becomes 136, the same as "88".
  auto single = [&](size_t i) { return uint8_t(digits[i] * 17); };
  auto pair = [&](size_t i) { return uint8_t(digits[i] * 16 + digits[i + 1]); };
  switch (hex.size()) {
    case 3:
      return {single(0), single(1), single(2), 255, true};
    case 4:
      return {single(0), single(1), single(2), single(3), true};
    case 6:
      return {pair(0), pair(2), pair(4), 255, true};
    default:
      return {pair(0), pair(2), pair(4), pair(6), true};
  }
}

Result<PadLayout> CalculatePaddedDimensions(int64_t width, int64_t height, int64_t targetWidth,
                                            int64_t targetHeight, std::string_view position,
                                            double ratioWidth, double ratioHeight) {
  if (width <= 0 || height <= 0) return Errorf("無効な画像解像度です: {}x{}", width, height);
  PadLayout l;
  if (targetWidth > 0 && targetHeight > 0) {
    l.CanvasWidth = targetWidth;
    l.CanvasHeight = targetHeight;
  } else {
    // Negated comparisons let NaN fall back too; one bad part replaces both.
    if (!(ratioWidth > 0) || !(ratioHeight > 0)) {
      ratioWidth = 16;
      ratioHeight = 9;
    }
    const double r = ratioWidth / ratioHeight;
    const double own = double(width) / double(height);
    l.CanvasWidth = width;
    l.CanvasHeight = height;
    // A canvas side beyond what the pixel budget allows is refused later anyway; capping here
    // keeps the conversion from double defined.
    constexpr double kCap = 1e15;
    // The tolerance spares near matches a sliver of border: 1366x768 is about 1.7786 against
    // 1.7778 for 16:9 and keeps its size.
    if (std::abs(r - own) < 0.001) {
      // the image already has the ratio
    } else if (r > own) {
      // Only one side grows: 1000x1000 at 16:9 becomes 1778x1000, with X = 389. The max keeps
      // rounding from making the canvas narrower than the image.
      l.CanvasWidth = std::max<int64_t>(width, int64_t(std::min(kCap, std::round(height * r))));
    } else {
      l.CanvasHeight = std::max<int64_t>(height, int64_t(std::min(kCap, std::round(width / r))));
    }
  }
  // With an odd surplus the spare pixel goes to the right or bottom; a target smaller than the
  // image gives a negative offset, which crops both sides.
  l.X = (l.CanvasWidth - width) / 2;
  l.Y = (l.CanvasHeight - height) / 2;
  const std::string pos = ToLowerASCII(position);
  if (pos == "top") {
    l.Y = 0;
  } else if (pos == "bottom") {
    l.Y = l.CanvasHeight - height;
  } else if (pos == "left") {
    l.X = 0;
  } else if (pos == "right") {
    l.X = l.CanvasWidth - width;
  }
  return l;
}

Result<Image> ComposePadded(const Image& src, const PadLayout& layout,
                            const ParsedColor& background) {
  Result<Image> canvas = Image::Create(layout.CanvasWidth, layout.CanvasHeight);
  if (!canvas.ok()) return canvas;
  // A fully transparent background drops its colour, so "#ff000000" fills with four zero bytes.
  const uint8_t fill[4] = {background.A > 0 ? background.R : uint8_t(0),
                           background.A > 0 ? background.G : uint8_t(0),
                           background.A > 0 ? background.B : uint8_t(0), background.A};
  // The first row is filled pixel by pixel, the others copied from it.
  uint8_t* first = canvas->Row(0);
  for (int x = 0; x < canvas->Width(); ++x) std::memcpy(first + size_t(x) * 4, fill, 4);
  for (int y = 1; y < canvas->Height(); ++y) std::memcpy(canvas->Row(y), first, canvas->Stride());

  // The part of the source that falls on the canvas.
  const int64_t x0 = std::max<int64_t>(0, layout.X);
  const int64_t y0 = std::max<int64_t>(0, layout.Y);
  const int64_t x1 = std::min<int64_t>(layout.CanvasWidth, layout.X + src.Width());
  const int64_t y1 = std::min<int64_t>(layout.CanvasHeight, layout.Y + src.Height());
  if (x0 >= x1 || y0 >= y1) return canvas;
  const bool opaque = src.IsOpaque();
  for (int64_t y = y0; y < y1; ++y) {
    // Subtracting the offset turns canvas coordinates into source ones: with X = -50, canvas
    // column 0 reads source column 50.
    const uint8_t* s = src.At(int(x0 - layout.X), int(y - layout.Y));
    uint8_t* d = canvas->At(int(x0), int(y));
    if (opaque) {
      std::memcpy(d, s, size_t(x1 - x0) * 4);
      continue;
    }
    for (int64_t x = x0; x < x1; ++x, s += 4, d += 4) blendOver(d, s);
  }
  return canvas;
}

Result<PadResult> Service::PadImage(std::string_view relPath, int64_t targetWidth,
                                    int64_t targetHeight, std::string_view color,
                                    std::string_view position, double ratioWidth,
                                    double ratioHeight) const {
  Result<std::string> path = resolveImageFullPath(relPath);
  if (!path.ok()) return path.error();
  Result<std::string> ext = EditableImageExtension(*path);
  if (!ext.ok()) return ext.error();
  // Declared outside the block so that it outlives the decoded source, which is released before
  // encoding begins.
  Result<Image> canvas = Error("");
  {
    Result<Image> img = DecodeImageFile(*path);
    if (!img.ok()) return img.error();
    Result<PadLayout> layout = CalculatePaddedDimensions(
        img->Width(), img->Height(), targetWidth, targetHeight, position, ratioWidth, ratioHeight);
    if (!layout.ok()) return layout.error();
    const ParsedColor background = ParseHexColor(color);
    if (!background.Ok) return Errorf("無効な背景色指定です: {}", color);
    // JPEG holds no transparency.
    if (background.A < 255 && (*ext == ".jpg" || *ext == ".jpeg")) *ext = ".png";
    canvas = ComposePadded(*img, *layout, background);
    if (!canvas.ok()) return canvas.error();
  }
  const std::string name = fmt::format("{}_pad{}", NameStem(PathBase(*path)), *ext);
  // WriteFileReplacing renames over whatever holds the target name, so a free one is picked first.
  Result<UniqueDestination> dest = GetUniqueDestinationPath(DirPath(*path), name);
  if (!dest.ok()) return dest.error();
  if (Status s = WriteFileReplacing(
          dest->Path, [&](ImageSink& out) { return encodeImage(out, *canvas, *ext); },
          kNewFileMessages);
      !s) {
    return s.error();
  }
  Result<std::string> rel = OutputRelativePath(rootDir_, dest->Path);
  if (!rel.ok()) return rel.error();
  return PadResult{std::move(rel).value(), canvas->Width(), canvas->Height()};
}

}  // namespace vuzel
