// WebP through libwebp: still images decode straight to RGBA, animations give their first frame
// as composed on the canvas. Encoding streams the encoder's output into the sink.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <optional>

#include "media/codec.h"
#include "media/codec_internal.h"
#include "media/webp_anim_decoder.h"

namespace vuzel {

namespace {

constexpr const char* kStatusTexts[] = {
    "ok",        "out of memory", "invalid parameter", "bitstream error", "unsupported feature",
    "suspended", "user abort",    "not enough data",
};

Error statusError(VP8StatusCode status) {
  const size_t i = size_t(status);
  return Errorf("webp: {}", i < std::size(kStatusTexts) ? kStatusTexts[i] : "decoding failed");
}

constexpr const char* kEncodeTexts[] = {
    "ok",
    "out of memory",
    "out of memory while flushing bits",
    "null parameter",
    "invalid configuration",
    "bad picture dimension",
    "partition 0 overflow",
    "partition overflow",
    "bad write",
    "file too big",
    "user abort",
};

struct PictureFree {
  void operator()(WebPPicture* pic) const { WebPPictureFree(pic); }
};

struct SinkWriter {
  ImageSink* sink;
  std::optional<Error> error;
};

int writeSink(const uint8_t* data, size_t n, const WebPPicture* pic) {
  auto* w = static_cast<SinkWriter*>(pic->custom_ptr);
  if (Status s = w->sink->Write(data, n); !s) {
    w->error = s.error();
    return 0;
  }
  return 1;
}

Result<Image> firstAnimationFrame(std::string_view data, Image img) {
  auto opened = OpenAnimDecoder(data);
  if (!opened.ok()) return opened.error();
  AnimDecoder dec = std::move(*opened);
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) || int(info.canvas_width) != img.Width() ||
      int(info.canvas_height) != img.Height()) {
    return Error("webp: invalid animation");
  }
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
    return Error("webp: invalid animation frame");
  }
  std::memcpy(img.Pix(), frame, img.ByteSize());
  return img;
}

}  // namespace

Result<Image> DecodeWebP(std::string_view data) {
  const auto* buf = reinterpret_cast<const uint8_t*>(data.data());
  WebPBitstreamFeatures features{};
  if (VP8StatusCode st = WebPGetFeatures(buf, data.size(), &features); st != VP8_STATUS_OK) {
    return statusError(st);
  }
  // The canvas size from the header: checked before the decoder allocates anything.
  Result<Image> img = Image::Create(features.width, features.height);
  if (!img.ok()) return img;
  if (features.has_animation) return firstAnimationFrame(data, std::move(img).value());
  if (WebPDecodeRGBAInto(buf, data.size(), img->Pix(), img->ByteSize(), int(img->Stride())) ==
      nullptr) {
    return Error("webp: invalid image data");
  }
  return img;
}

Status EncodeWebP(ImageSink& out, const Image& img, const WebPSettings& settings) {
  if (img.Width() > kWebPMaxDimension || img.Height() > kWebPMaxDimension) {
    return Errorf("WebPで保存できる大きさ ({}×{}) を超えています: {}x{}", kWebPMaxDimension,
                  kWebPMaxDimension, img.Width(), img.Height());
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Error("webp: encoder version mismatch");
  config.method = kWebPMethod;
  if (settings.Lossless) {
    config.lossless = 1;
    config.quality = float(kWebPLosslessEffort);
  } else {
    config.quality = float(settings.Quality);
  }
  if (!WebPValidateConfig(&config)) return Error("webp: invalid configuration");

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Error("webp: encoder version mismatch");
  picture.width = img.Width();
  picture.height = img.Height();
  picture.use_argb = settings.Lossless ? 1 : 0;
  std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
  // An opaque image imported without its alpha plane is encoded without an alpha chunk.
  const int imported = img.IsOpaque()
                           ? WebPPictureImportRGBX(&picture, img.Pix(), int(img.Stride()))
                           : WebPPictureImportRGBA(&picture, img.Pix(), int(img.Stride()));
  if (!imported) return Error("webp: out of memory");
  SinkWriter writer{&out, std::nullopt};
  picture.writer = writeSink;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) {
    if (writer.error) return *writer.error;
    const size_t code = size_t(picture.error_code);
    return Errorf("webp: {}",
                  code < std::size(kEncodeTexts) ? kEncodeTexts[code] : "encoding failed");
  }
  if (writer.error) return *writer.error;
  return Ok();
}

}  // namespace vuzel
