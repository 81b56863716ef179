// JPEG: decoded through the limited libjpeg reader, encoded through the TurboJPEG API. Greyscale,
// YCbCr and RGB JPEGs decode straight to RGBA; CMYK and YCCK ones decode to CMYK and are converted
// here (Adobe's files store inverted ink values). Decoding is strict: a warning such as a
// premature end fails, so a damaged file is never written back half grey. Written at 4:2:0 with
// the alpha channel composited over black.
#include <turbojpeg.h>

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "media/codec.h"
#include "media/codec_internal.h"
#include "media/codec_jpeg_reader.h"
#include "media/image_header.h"
#include "media/rotate.h"

namespace vuzel {

namespace {

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

Error tjError(tjhandle handle) { return Errorf("jpeg: {}", tjGetErrorStr2(handle)); }

// What the marker segments before the scan tell the decoder.
struct JpegMarkers {
  bool adobe = false;
  int orientation = 1;
};

std::optional<int> exifOrientation(std::string_view tiff) {
  if (tiff.size() < 8) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(tiff.data());
  const bool be = tiff.substr(0, 4) == std::string_view("MM\0*", 4);
  if (!be && tiff.substr(0, 4) != std::string_view("II*\0", 4)) return std::nullopt;
  auto u16 = [&](size_t at) { return be ? LoadBE16(p + at) : LoadLE16(p + at); };
  auto u32 = [&](size_t at) { return be ? LoadBE32(p + at) : LoadLE32(p + at); };
  const uint32_t ifd = u32(4);
  if (ifd > tiff.size() - 2) return std::nullopt;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + i * 12;
    if (entry + 12 > tiff.size()) break;
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) return u16(entry + 8);
  }
  return std::nullopt;
}

JpegMarkers scanMarkers(std::string_view data) {
  JpegMarkers m;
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
    const std::string_view payload = data.substr(pos + 4, len - 2);
    if (marker == 0xE1 && payload.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
      if (auto o = exifOrientation(payload.substr(6))) m.orientation = *o;
    } else if (marker == 0xEE && payload.substr(0, 5) == "Adobe") {
      m.adobe = true;
    }
    pos += 2 + len;
  }
  return m;
}

// In place: the CMYK quadruples become RGBA.
void cmykToRGBA(Image& img, bool inverted) {
  uint8_t* p = img.Pix();
  const size_t n = size_t(img.Width()) * size_t(img.Height());
  for (size_t i = 0; i < n; ++i, p += 4) {
    int c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // With stored values as "255 = no ink": R = (255 - C)(255 - K) / 255 = c' k' / 255.
    p[0] = uint8_t((c * k + 127) / 255);
    p[1] = uint8_t((m * k + 127) / 255);
    p[2] = uint8_t((y * k + 127) / 255);
    p[3] = 255;
  }
}

}  // namespace

Result<Image> DecodeJPEG(std::string_view data) {
  Result<JpegHeader> header = ReadJpegHeader(data);
  if (!header.ok()) return header.error();
  Result<Image> img = Image::Create(header->width, header->height);
  if (!img.ok()) return img;
  const JpegDecodeOptions opts{.pixels = header->cmyk ? JpegPixels::kCMYK : JpegPixels::kRGBA};
  if (Status s = DecodeJpegInto(data, opts, img->Pix(), img->Stride(), img->Width(), img->Height());
      !s) {
    return s.error();
  }
  const JpegMarkers markers = scanMarkers(data);
  if (header->cmyk) cmykToRGBA(*img, markers.adobe);
  if (markers.orientation != 1)
    return ApplyExifOrientation(std::move(img).value(), markers.orientation);
  return img;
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
