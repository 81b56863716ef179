// Animated WebP rotation: libwebp's animation decoder composes each frame on the canvas, the frame
// is turned, and libwebp's animation encoder writes the frames again with their times (it finds the
// changed rectangles and their blending itself).
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

#include "media/animation.h"
#include "media/codec.h"
#include "media/image.h"
#include "media/rotate.h"
#include "media/webp_anim_decoder.h"

namespace vuzel {

namespace {

// All frames together may hold a few times the pixels of the largest still image: each one is
// encoded again, which is the slow part.
constexpr uint64_t kMaxAnimationPixels = uint64_t(kMaxImagePixels) * 4;

struct AnimEncoderDelete {
  void operator()(WebPAnimEncoder* enc) const { WebPAnimEncoderDelete(enc); }
};
struct PictureFree {
  void operator()(WebPPicture* pic) const { WebPPictureFree(pic); }
};
struct DataClear {
  void operator()(WebPData* data) const { WebPDataClear(data); }
};

Error encoderError(WebPAnimEncoder* enc) {
  const char* text = WebPAnimEncoderGetError(enc);
  return Errorf("webp: {}", text != nullptr && *text != '\0' ? text : "encoding failed");
}

}  // namespace

bool IsAnimatedWebP(std::string_view data) {
  WebPBitstreamFeatures features{};
  return WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &features) ==
             VP8_STATUS_OK &&
         features.has_animation != 0;
}

Result<std::string> RotateAnimatedWebP(std::string_view data, int turns) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &features) !=
      VP8_STATUS_OK) {
    return Error("webp: invalid image data");
  }
  // The canvas size from the header: checked before the decoder allocates it.
  if (Status s = CheckImageSize(features.width, features.height); !s) return s.error();

  auto opened = OpenAnimDecoder(data);
  if (!opened.ok()) return opened.error();
  AnimDecoder dec = std::move(*opened);
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return Error("webp: invalid animation");
  const int w = int(info.canvas_width), h = int(info.canvas_height);
  if (uint64_t(w) * uint64_t(h) * info.frame_count > kMaxAnimationPixels) {
    return Errorf("アニメーションが大きすぎます (全フレームで {} ピクセルまで)",
                  kMaxAnimationPixels);
  }
  const bool swap = turns % 2 == 1;
  const int outW = swap ? h : w, outH = swap ? w : h;

  WebPAnimEncoderOptions encOpts;
  if (!WebPAnimEncoderOptionsInit(&encOpts)) return Error("webp: encoder version mismatch");
  encOpts.anim_params.loop_count = int(info.loop_count);
  encOpts.anim_params.bgcolor = info.bgcolor;
  std::unique_ptr<WebPAnimEncoder, AnimEncoderDelete> enc(WebPAnimEncoderNew(outW, outH, &encOpts));
  if (!enc) return Error("webp: out of memory");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Error("webp: encoder version mismatch");
  config.quality = float(kWebPQuality);
  config.method = kWebPMethod;
  if (!WebPValidateConfig(&config)) return Error("webp: invalid configuration");

  Result<Image> canvas = Image::Create(w, h);
  if (!canvas.ok()) return canvas.error();
  int start = 0;
  while (WebPAnimDecoderHasMoreFrames(dec.get())) {
    uint8_t* frame = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &end)) {
      return Error("webp: invalid animation frame");
    }
    std::memcpy(canvas->Pix(), frame, canvas->ByteSize());
    Result<Image> turned = turns == 0   ? canvas->Clone()
                           : turns == 1 ? Rotate90(*canvas)
                           : turns == 2 ? Rotate180(*canvas)
                                        : Rotate270(*canvas);
    if (!turned.ok()) return turned.error();
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return Error("webp: encoder version mismatch");
    picture.width = outW;
    picture.height = outH;
    picture.use_argb = 1;
    std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
    if (!WebPPictureImportRGBA(&picture, turned->Pix(), int(turned->Stride()))) {
      return Error("webp: out of memory");
    }
    // The encoder takes each frame's start time; the decoder gives its end.
    if (!WebPAnimEncoderAdd(enc.get(), &picture, start, &config)) return encoderError(enc.get());
    start = end;
  }
  if (!WebPAnimEncoderAdd(enc.get(), nullptr, start, nullptr)) return encoderError(enc.get());
  WebPData assembled;
  WebPDataInit(&assembled);
  std::unique_ptr<WebPData, DataClear> owned(&assembled);
  if (!WebPAnimEncoderAssemble(enc.get(), &assembled)) return encoderError(enc.get());
  return std::string(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
}

}  // namespace vuzel
