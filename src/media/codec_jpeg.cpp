// JPEG: decoded through the limited libjpeg reader, encoded through the TurboJPEG API. Greyscale,
// YCbCr and RGB JPEGs decode straight to the sink's RGBA or RGB rows; CMYK and YCCK ones decode to
// CMYK and are converted here (Adobe's files store inverted ink values). Decoding for an edit is
// strict: a warning such as a premature end fails, so a damaged file is never written back half
// grey. Written at 4:2:0 with the alpha channel composited over black.
#include <turbojpeg.h>

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "media/codec.h"
#include "media/codec_internal.h"
#include "media/codec_jpeg_reader.h"
#include "media/image_header.h"

namespace vuzel {

namespace {

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

Error tjError(tjhandle handle) { return Errorf("jpeg: {}", tjGetErrorStr2(handle)); }

// Whether an Adobe segment before the scan says how the CMYK values are stored.
bool hasAdobeSegment(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t pos = 2;
  while (pos + 4 <= data.size()) {
    if (p[pos] != 0xFF) break;
    const unsigned char marker = p[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t len = LoadBE16(p + pos + 2);
    if (len < 2 || pos + 2 + len > data.size()) break;
    if (marker == 0xEE && data.substr(pos + 4, len - 2).substr(0, 5) == "Adobe") return true;
    pos += 2 + len;
  }
  return false;
}

// One CMYK row as RGB or RGBA (`channels`); `out` may be `cmyk` itself.
void cmykRow(const uint8_t* cmyk, uint8_t* out, int width, int channels, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, out += channels) {
    int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // With stored values as "255 = no ink": R = (255 - C)(255 - K) / 255 = c' k' / 255.
    out[0] = uint8_t((c * k + 127) / 255);
    out[1] = uint8_t((m * k + 127) / 255);
    out[2] = uint8_t((y * k + 127) / 255);
    if (channels == 4) out[3] = 255;
  }
}

// libjpeg's rows straight into the sink's; CMYK ones through a row of their own.
struct RowRelay {
  RowSink* sink;
  int width;
  int channels;
  bool cmyk;
  bool inverted;
  uint8_t* scratch;

  static uint8_t* row(void* ctx, int y) {
    auto* r = static_cast<RowRelay*>(ctx);
    return r->cmyk ? r->scratch : r->sink->Row(y);
  }
  static void done(void* ctx, int y) {
    auto* r = static_cast<RowRelay*>(ctx);
    if (r->cmyk) cmykRow(r->scratch, r->sink->Row(y), r->width, r->channels, r->inverted);
    r->sink->RowDone(y);
  }
};

}  // namespace

Status DecodeJPEG(std::string_view data, const DecodeRequest& request, RowSink& sink) {
  Result<JpegHeader> header = ReadJpegHeader(data);
  if (!header.ok()) return header.error();
  const int w = header->width, h = header->height;
  // The smallest eighth that still gives at least the size asked for; the caller does the rest.
  int eighths = 8;
  if (request.maxSide > 0) {
    const PixelSize target = FitWithin(w, h, request.maxSide);
    for (int k = 7; k >= 1; --k) {
      if (JpegScaled(w, k) < target.width || JpegScaled(h, k) < target.height) break;
      eighths = k;
    }
  }
  const PixelSize rows{JpegScaled(w, eighths), JpegScaled(h, eighths)};
  Result<int> channels = sink.Begin({.stored = {w, h}, .rows = rows, .alpha = false});
  if (!channels.ok()) return channels.error();
  const bool cmyk = header->cmyk;
  std::vector<uint8_t> scratch;
  try {
    if (cmyk) scratch.resize(size_t(rows.width) * 4);
  } catch (const std::bad_alloc&) {
    return Error("jpeg: out of memory");
  }
  RowRelay relay{&sink, rows.width, *channels, cmyk, cmyk && hasAdobeSegment(data), scratch.data()};
  const JpegDecodeOptions opts{
      .pixels = cmyk ? JpegPixels::kCMYK : (*channels == 4 ? JpegPixels::kRGBA : JpegPixels::kRGB),
      .scaleEighths = eighths,
      .fast = request.preview,
      .strict = !request.preview};
  return DecodeJpegRows(data, opts, rows.width, rows.height,
                        JpegRowTarget{&relay, &RowRelay::row, &RowRelay::done});
}

Status EncodeJPEG(ImageSink& out, const Image& img, int quality) {
  if (img.Empty()) return Error("jpeg: empty image");
  TjHandle handle(tjInitCompress());
  if (!handle) return Errorf("jpeg: {}", tjGetErrorStr2(nullptr));
  // JPEG holds no alpha: a transparent pixel is written as it looks over black.
  std::vector<uint8_t> flat;
  const uint8_t* pixels = img.Pix();
  int format = TJPF_RGBA;
  if (!img.IsOpaque()) {
    try {
      flat.resize(size_t(img.Width()) * size_t(img.Height()) * 3);
    } catch (const std::bad_alloc&) {
      return Error("jpeg: out of memory");
    }
    const uint8_t* s = img.Pix();
    for (size_t i = 0; i < flat.size(); i += 3, s += 4) {
      const int a = s[3];
      flat[i] = uint8_t((s[0] * a + 127) / 255);
      flat[i + 1] = uint8_t((s[1] * a + 127) / 255);
      flat[i + 2] = uint8_t((s[2] * a + 127) / 255);
    }
    pixels = flat.data();
    format = TJPF_RGB;
  }
  // The worst-case size, mapped up front: only the pages written are ever touched.
  Result<LargeBuffer> buf = LargeBuffer::Allocate(tjBufSize(img.Width(), img.Height(), TJSAMP_420));
  if (!buf.ok()) return buf.error();
  unsigned char* jpeg = buf->data();
  unsigned long jpegSize = buf->size();
  if (tjCompress2(handle.get(), pixels, img.Width(), 0, img.Height(), format, &jpeg, &jpegSize,
                  TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
    return tjError(handle.get());
  }
  return out.Write(jpeg, jpegSize);
}

}  // namespace vuzel
