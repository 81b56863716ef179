#include "media/thumbnail.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <spng.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "base/unique_fd.h"
#include "media/codec_jpeg_reader.h"

namespace vuzel {

namespace {

// Files and pixel counts beyond these are refused rather than decoded: a small file can declare
// an enormous image.
constexpr int64_t kMaxFileBytes = int64_t{256} << 20;
constexpr uint64_t kMaxSourcePixels = uint64_t{256} << 20;
// Formats that need the whole frame in memory before scaling (a scaled JPEG, an interlaced PNG,
// a GIF frame) may hold at most this many pixels.
constexpr uint64_t kMaxBufferedPixels = uint64_t{64} << 20;

enum class Format { kUnknown, kJpeg, kPng, kGif, kWebp };

Format Sniff(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  if (starts("\xFF\xD8\xFF")) return Format::kJpeg;
  if (starts("\x89PNG\r\n\x1A\n")) return Format::kPng;
  if (starts("GIF87a") || starts("GIF89a")) return Format::kGif;
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Format::kWebp;
  return Format::kUnknown;
}

// Size of the result: the long side at most `maxSide`, the aspect kept, never enlarged.
struct Size {
  int w = 0;
  int h = 0;
};

Size TargetSize(int w, int h, int maxSide) {
  if (w <= maxSide && h <= maxSide) return {w, h};
  const double scale = static_cast<double>(maxSide) / std::max(w, h);
  return {std::max(1, static_cast<int>(std::lround(w * scale))),
          std::max(1, static_cast<int>(std::lround(h * scale)))};
}

Status CheckDimensions(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return Error::Invalid("画像の大きさが不正です");
  if (w * h > kMaxSourcePixels) {
    return Error::Invalid(fmt::format("画像が大きすぎます ({}x{})", w, h));
  }
  return Ok();
}

// Area-averaging reduction fed one source row at a time: every source pixel adds its colour to
// the (at most two by two) result pixels it overlaps, weighted by the overlap. Transparent pixels
// are averaged with premultiplied alpha and laid on white at the end.
class AreaScaler {
 public:
  AreaScaler(int srcW, int srcH, int dstW, int dstH, int channels)
      : srcW_(srcW), srcH_(srcH), dstW_(dstW), dstH_(dstH), ch_(channels) {
    cols_ = Spans(srcW, dstW);
    rows_ = Spans(srcH, dstH);
    // One spare column and row take the zero-weight spill of the last source pixel.
    hrow_.assign(static_cast<size_t>(dstW_ + 1) * 4, 0.f);
    acc_.assign(static_cast<size_t>(dstH_ + 1) * (dstW_ + 1) * 4, 0.f);
  }

  int channels() const { return ch_; }
  int srcWidth() const { return srcW_; }

  void AddRow(const uint8_t* src) {
    if (y_ >= srcH_) return;
    std::fill(hrow_.begin(), hrow_.end(), 0.f);
    if (ch_ == 4) {
      for (int x = 0; x < srcW_; ++x) {
        const Span& s = cols_[x];
        const uint8_t* p = src + static_cast<size_t>(x) * 4;
        const float a = p[3];
        const float k = a / 255.f;
        const float v[4] = {p[0] * k, p[1] * k, p[2] * k, a};
        float* d = &hrow_[static_cast<size_t>(s.first) * 4];
        for (int c = 0; c < 4; ++c) {
          d[c] += v[c] * s.w0;
          d[c + 4] += v[c] * s.w1;
        }
      }
    } else {
      for (int x = 0; x < srcW_; ++x) {
        const Span& s = cols_[x];
        const uint8_t* p = src + static_cast<size_t>(x) * 3;
        float* d = &hrow_[static_cast<size_t>(s.first) * 4];
        for (int c = 0; c < 3; ++c) {
          d[c] += p[c] * s.w0;
          d[c + 4] += p[c] * s.w1;
        }
      }
    }
    const Span& r = rows_[y_];
    const size_t stride = static_cast<size_t>(dstW_ + 1) * 4;
    float* a0 = &acc_[static_cast<size_t>(r.first) * stride];
    float* a1 = a0 + stride;
    for (size_t i = 0; i < stride; ++i) {
      a0[i] += hrow_[i] * r.w0;
      a1[i] += hrow_[i] * r.w1;
    }
    ++y_;
  }

  // The result; rows never fed count as white.
  RgbImage Finish() const {
    RgbImage out{dstW_, dstH_, {}};
    out.pixels.resize(static_cast<size_t>(dstW_) * dstH_ * 3);
    const size_t stride = static_cast<size_t>(dstW_ + 1) * 4;
    for (int y = 0; y < dstH_; ++y) {
      const float* a = &acc_[y * stride];
      uint8_t* o = &out.pixels[static_cast<size_t>(y) * dstW_ * 3];
      for (int x = 0; x < dstW_; ++x, a += 4, o += 3) {
        for (int c = 0; c < 3; ++c) {
          float v = ch_ == 4 ? a[c] + (255.f - a[3]) : a[c];
          o[c] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.f, 255.f));
        }
      }
    }
    return out;
  }

 private:
  struct Span {
    int first = 0;  // first result pixel the source pixel overlaps
    float w0 = 0;   // overlap with it
    float w1 = 0;   // overlap with the next one
  };

  static std::vector<Span> Spans(int src, int dst) {
    std::vector<Span> spans(static_cast<size_t>(src));
    const double scale = static_cast<double>(dst) / src;
    for (int i = 0; i < src; ++i) {
      const double from = i * scale;
      const double to = (i + 1) * scale;
      const int first = std::min(dst - 1, static_cast<int>(from));
      const double edge = first + 1;
      Span& s = spans[static_cast<size_t>(i)];
      s.first = first;
      if (to <= edge) {
        s.w0 = static_cast<float>(to - from);
      } else {
        s.w0 = static_cast<float>(edge - from);
        s.w1 = static_cast<float>(to - edge);
      }
    }
    return spans;
  }

  int srcW_, srcH_, dstW_, dstH_, ch_;
  int y_ = 0;
  std::vector<Span> cols_, rows_;
  std::vector<float> hrow_, acc_;
};

// ---- EXIF orientation ----

uint16_t Load16(const unsigned char* p, bool be) {
  return be ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t Load32(const unsigned char* p, bool be) {
  return be ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
            : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// The Orientation tag of the first directory of a TIFF-form EXIF block.
int OrientationFromTiff(std::string_view tiff) {
  if (tiff.substr(0, 6) == std::string_view("Exif\0\0", 6)) tiff.remove_prefix(6);
  if (tiff.size() < 8) return 1;
  const auto* b = reinterpret_cast<const unsigned char*>(tiff.data());
  bool be;
  if (b[0] == 'I' && b[1] == 'I') {
    be = false;
  } else if (b[0] == 'M' && b[1] == 'M') {
    be = true;
  } else {
    return 1;
  }
  if (Load16(b + 2, be) != 42) return 1;
  const uint32_t ifd = Load32(b + 4, be);
  if (ifd > tiff.size() - 2) return 1;
  const uint16_t count = Load16(b + ifd, be);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t{ifd} + 2 + uint64_t{i} * 12;
    if (at + 12 > tiff.size()) return 1;
    const unsigned char* e = b + at;
    if (Load16(e, be) != 0x0112) continue;
    if (Load16(e + 2, be) != 3) return 1;  // SHORT
    const int v = Load16(e + 8, be);
    return v >= 1 && v <= 8 ? v : 1;
  }
  return 1;
}

std::string_view JpegExif(std::string_view b) {
  size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[pos]) != 0xFF) return {};
    const auto marker = static_cast<unsigned char>(b[pos + 1]);
    if (marker == 0xFF) {
      ++pos;  // fill byte
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return {};  // image data: no EXIF after this point
    const size_t len =
        static_cast<unsigned char>(b[pos + 2]) << 8 | static_cast<unsigned char>(b[pos + 3]);
    if (len < 2 || pos + 2 + len > b.size()) return {};
    std::string_view body = b.substr(pos + 4, len - 2);
    if (marker == 0xE1 && body.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
      return body.substr(6);
    }
    pos += 2 + len;
  }
  return {};
}

std::string_view PngExif(std::string_view b) {
  size_t pos = 8;
  while (pos + 12 <= b.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + pos);
    const uint32_t len = Load32(p, true);
    std::string_view type = b.substr(pos + 4, 4);
    if (len > b.size() - pos - 12) return {};
    if (type == "eXIf") return b.substr(pos + 8, len);
    if (type == "IDAT" || type == "IEND") return {};
    pos += 12 + static_cast<size_t>(len);
  }
  return {};
}

std::string_view WebpExif(std::string_view b) {
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + pos);
    const uint32_t len = Load32(p + 4, false);
    std::string_view type = b.substr(pos, 4);
    if (len > b.size() - pos - 8) return {};
    if (type == "EXIF") return b.substr(pos + 8, len);
    pos += 8 + static_cast<size_t>(len) + (len & 1);
  }
  return {};
}

// ---- JPEG ----

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;
struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};

Result<RgbImage> DecodeJpeg(std::string_view b, int maxSide) {
  Result<JpegHeader> header = ReadJpegHeader(b);
  if (!header.ok())
    return Error::Invalid(fmt::format("JPEGヘッダ読み込み失敗: {}", header.error().message()));
  const int w = header->width;
  const int h = header->height;
  if (Status s = CheckDimensions(w, h); !s) return s.error();
  const Size target = TargetSize(w, h, maxSide);

  // The smallest scale that still gives at least the result's size; the area scaler does the rest.
  int eighths = 8;
  for (int k = 7; k >= 1; --k) {
    if (JpegScaled(w, k) < target.w || JpegScaled(h, k) < target.h) break;
    eighths = k;
  }
  const int sw = JpegScaled(w, eighths);
  const int sh = JpegScaled(h, eighths);
  if (static_cast<uint64_t>(sw) * sh > kMaxBufferedPixels) {
    return Error::Invalid(fmt::format("画像が大きすぎます ({}x{})", w, h));
  }

  const bool cmyk = header->cmyk;
  const int ps = cmyk ? 4 : 3;
  std::vector<uint8_t> buf(static_cast<size_t>(sw) * sh * ps);
  // A warning (a truncated file, for one) still leaves a usable picture, as in a browser.
  const JpegDecodeOptions opts{.pixels = cmyk ? JpegPixels::kCMYK : JpegPixels::kRGB,
                               .scaleEighths = eighths,
                               .fast = true,
                               .strict = false};
  if (Status s = DecodeJpegInto(b, opts, buf.data(), static_cast<size_t>(sw) * ps, sw, sh); !s) {
    return Error::Invalid(fmt::format("JPEGデコード失敗: {}", s.error().message()));
  }
  if (cmyk) {
    // Adobe's inverted CMYK, as nearly every CMYK JPEG is written.
    for (size_t i = 0, o = 0; i < buf.size(); i += 4, o += 3) {
      const unsigned k = buf[i + 3];
      for (int c = 0; c < 3; ++c) buf[o + c] = static_cast<uint8_t>(buf[i + c] * k / 255);
    }
  }
  AreaScaler scaler(sw, sh, target.w, target.h, 3);
  for (int y = 0; y < sh; ++y) scaler.AddRow(&buf[static_cast<size_t>(y) * sw * 3]);
  return scaler.Finish();
}

Result<std::string> EncodeJpeg(const RgbImage& img, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj) return Error(fmt::format("JPEGエンコーダ初期化失敗: {}", tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj.get(), img.pixels.data(), img.width, img.width * 3, img.height,
                             TJPF_RGB, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
  std::unique_ptr<unsigned char, TjFree> owned(out);
  if (rc != 0) return Error(fmt::format("JPEGエンコード失敗: {}", tjGetErrorStr2(tj.get())));
  return std::string(reinterpret_cast<const char*>(owned.get()), size);
}

// ---- PNG ----

struct SpngDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Error SpngError(int rc, std::string_view what) {
  return Error::Invalid(fmt::format("{}: {}", what, spng_strerror(rc)));
}

Result<RgbImage> DecodePng(std::string_view b, int maxSide) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return Error("PNGデコーダ初期化失敗");
  // Damaged checksums of side chunks are no reason to show nothing.
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  if (int rc = spng_set_png_buffer(ctx.get(), b.data(), b.size()); rc != 0) {
    return SpngError(rc, "PNG読み込み失敗");
  }
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
    return SpngError(rc, "PNGヘッダ読み込み失敗");
  if (Status s = CheckDimensions(ihdr.width, ihdr.height); !s) return s.error();
  const int w = static_cast<int>(ihdr.width);
  const int h = static_cast<int>(ihdr.height);
  const Size target = TargetSize(w, h, maxSide);
  AreaScaler scaler(w, h, target.w, target.h, 4);
  const size_t rowBytes = static_cast<size_t>(w) * 4;

  if (ihdr.interlace_method != 0) {
    // Interlaced rows arrive pass by pass: decode the whole image first.
    if (static_cast<uint64_t>(w) * h > kMaxBufferedPixels) {
      return Error::Invalid(fmt::format("画像が大きすぎます ({}x{})", w, h));
    }
    std::vector<uint8_t> img(rowBytes * h);
    if (int rc =
            spng_decode_image(ctx.get(), img.data(), img.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
        rc != 0) {
      return SpngError(rc, "PNGデコード失敗");
    }
    for (int y = 0; y < h; ++y) scaler.AddRow(&img[rowBytes * y]);
    return scaler.Finish();
  }
  if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
      rc != 0) {
    return SpngError(rc, "PNGデコード失敗");
  }
  std::vector<uint8_t> row(rowBytes);
  for (;;) {
    const int rc = spng_decode_row(ctx.get(), row.data(), row.size());
    if (rc != 0 && rc != SPNG_EOI) return SpngError(rc, "PNGデコード失敗");
    scaler.AddRow(row.data());
    if (rc == SPNG_EOI) break;
  }
  return scaler.Finish();
}

// ---- GIF: the first frame ----

struct GifReader {
  std::string_view data;
  size_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  const size_t take = std::min(static_cast<size_t>(std::max(n, 0)), r->data.size() - r->pos);
  std::memcpy(out, r->data.data() + r->pos, take);
  r->pos += take;
  return static_cast<int>(take);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

Error GifError(int code, std::string_view what) {
  const char* text = GifErrorString(code);
  return Error::Invalid(fmt::format("{}: {}", what, text ? text : "unknown error"));
}

Result<RgbImage> DecodeGif(std::string_view b, int maxSide) {
  GifReader reader{b, 0};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, GifRead, &err));
  if (!gif) return GifError(err, "GIF読み込み失敗");
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      return GifError(gif->Error, "GIF読み込み失敗");
    }
    if (type == TERMINATE_RECORD_TYPE) return Error::Invalid("GIFに画像がありません");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
        return GifError(gif->Error, "GIF読み込み失敗");
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
          return GifError(gif->Error, "GIF読み込み失敗");
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifError(gif->Error, "GIF読み込み失敗");
    break;
  }

  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr) return Error::Invalid("GIFに色表がありません");
  const int fw = desc.Width;
  const int fh = desc.Height;
  if (Status s = CheckDimensions(fw, fh); !s) return s.error();
  if (static_cast<uint64_t>(fw) * fh > kMaxBufferedPixels) {
    return Error::Invalid(fmt::format("画像が大きすぎます ({}x{})", fw, fh));
  }
  std::vector<GifPixelType> frame(static_cast<size_t>(fw) * fh);
  if (desc.Interlace) {
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < fh; y += kStep[pass]) {
        if (DGifGetLine(gif.get(), &frame[static_cast<size_t>(y) * fw], fw) == GIF_ERROR) {
          return GifError(gif->Error, "GIFデコード失敗");
        }
      }
    }
  } else {
    for (int y = 0; y < fh; ++y) {
      if (DGifGetLine(gif.get(), &frame[static_cast<size_t>(y) * fw], fw) == GIF_ERROR) {
        return GifError(gif->Error, "GIFデコード失敗");
      }
    }
  }

  // The frame on its logical screen; what it leaves uncovered is transparent, as browsers show it.
  const int cw = gif->SWidth > 0 ? gif->SWidth : fw;
  const int ch = gif->SHeight > 0 ? gif->SHeight : fh;
  if (Status s = CheckDimensions(cw, ch); !s) return s.error();
  const Size target = TargetSize(cw, ch, maxSide);
  AreaScaler scaler(cw, ch, target.w, target.h, 4);
  std::vector<uint8_t> row(static_cast<size_t>(cw) * 4);
  for (int y = 0; y < ch; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const int fy = y - desc.Top;
    if (fy >= 0 && fy < fh) {
      for (int fx = 0; fx < fw; ++fx) {
        const int x = desc.Left + fx;
        if (x < 0 || x >= cw) continue;
        const int index = frame[static_cast<size_t>(fy) * fw + fx];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        uint8_t* p = &row[static_cast<size_t>(x) * 4];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
    scaler.AddRow(row.data());
  }
  return scaler.Finish();
}

// ---- WebP ----

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

Result<RgbImage> DecodeWebp(std::string_view b, int maxSide) {
  const auto* data = reinterpret_cast<const uint8_t*>(b.data());
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data, b.size(), &features) != VP8_STATUS_OK) {
    return Error::Invalid("WebPヘッダ読み込み失敗");
  }
  // An animation shows its first frame.
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux;
  WebPIterator frame{};
  if (features.has_animation) {
    WebPData whole{data, b.size()};
    demux.reset(WebPDemux(&whole));
    if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &frame)) {
      return Error::Invalid("WebPアニメーション読み込み失敗");
    }
    data = frame.fragment.bytes;
    const size_t size = frame.fragment.size;
    WebPDemuxReleaseIterator(&frame);
    b = std::string_view(reinterpret_cast<const char*>(data), size);
    if (WebPGetFeatures(data, b.size(), &features) != VP8_STATUS_OK) {
      return Error::Invalid("WebPヘッダ読み込み失敗");
    }
  }
  if (Status s = CheckDimensions(features.width, features.height); !s) return s.error();
  const Size target = TargetSize(features.width, features.height, maxSide);
  const int ch = features.has_alpha ? 4 : 3;

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Error("WebPデコーダ初期化失敗");
  config.options.use_scaling = 1;
  config.options.scaled_width = target.w;
  config.options.scaled_height = target.h;
  std::vector<uint8_t> buf(static_cast<size_t>(target.w) * target.h * ch);
  config.output.colorspace = ch == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = buf.data();
  config.output.u.RGBA.stride = target.w * ch;
  config.output.u.RGBA.size = buf.size();
  const VP8StatusCode rc = WebPDecode(data, b.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (rc != VP8_STATUS_OK) {
    return Error::Invalid(fmt::format("WebPデコード失敗 (status {})", static_cast<int>(rc)));
  }
  // Already at its size; the scaler only lays transparency on white.
  AreaScaler scaler(target.w, target.h, target.w, target.h, ch);
  for (int y = 0; y < target.h; ++y) {
    scaler.AddRow(&buf[static_cast<size_t>(y) * target.w * ch]);
  }
  return scaler.Finish();
}

}  // namespace

int ReadOrientation(std::string_view b) {
  switch (Sniff(b)) {
    case Format::kJpeg:
      return OrientationFromTiff(JpegExif(b));
    case Format::kPng:
      return OrientationFromTiff(PngExif(b));
    case Format::kWebp:
      return OrientationFromTiff(WebpExif(b));
    default:
      return 1;
  }
}

RgbImage ApplyOrientation(const RgbImage& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const int w = in.width;
  const int h = in.height;
  const bool swap = orientation >= 5;
  RgbImage out{swap ? h : w, swap ? w : h, {}};
  out.pixels.resize(in.pixels.size());
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      int x = ox, y = oy;
      switch (orientation) {
        case 2:
          x = w - 1 - ox;
          break;
        case 3:
          x = w - 1 - ox;
          y = h - 1 - oy;
          break;
        case 4:
          y = h - 1 - oy;
          break;
        case 5:
          x = oy;
          y = ox;
          break;
        case 6:
          x = oy;
          y = h - 1 - ox;
          break;
        case 7:
          x = w - 1 - oy;
          y = h - 1 - ox;
          break;
        case 8:
          x = w - 1 - oy;
          y = ox;
          break;
        default:
          break;
      }
      std::memcpy(&out.pixels[(static_cast<size_t>(oy) * out.width + ox) * 3],
                  &in.pixels[(static_cast<size_t>(y) * w + x) * 3], 3);
    }
  }
  return out;
}

Result<RgbImage> DecodeThumbnailPixels(std::string_view b, const ThumbnailOptions& opts) {
  if (opts.maxSide < 1) return Error::Invalid("サムネイルの大きさが不正です");
  Result<RgbImage> img = Error::Invalid("サムネイルを作れない形式です");
  switch (Sniff(b)) {
    case Format::kJpeg:
      img = DecodeJpeg(b, opts.maxSide);
      break;
    case Format::kPng:
      img = DecodePng(b, opts.maxSide);
      break;
    case Format::kGif:
      img = DecodeGif(b, opts.maxSide);
      break;
    case Format::kWebp:
      img = DecodeWebp(b, opts.maxSide);
      break;
    case Format::kUnknown:
      break;
  }
  if (!img.ok()) return img;
  return ApplyOrientation(*img, ReadOrientation(b));
}

Result<std::string> MakeThumbnail(std::string_view b, const ThumbnailOptions& opts) {
  Result<RgbImage> img = DecodeThumbnailPixels(b, opts);
  if (!img.ok()) return img.error();
  return EncodeJpeg(*img, opts.quality);
}

Result<std::string> MakeThumbnailFromFile(const std::string& path, const ThumbnailOptions& opts) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::FromErrno("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::Invalid(fmt::format("ファイルではありません: {}", path));
  if (st.st_size > kMaxFileBytes) return Error::Invalid("画像ファイルが大きすぎます");
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read", path, errno);
    if (n == 0) break;  // shrank while being read: decode what is there
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return MakeThumbnail(bytes, opts);
}

}  // namespace vuzel
