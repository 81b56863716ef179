// WebP through libwebp: still images decode whole, at a reduced size when asked (libwebp's
// scaler), animations give their first frame as composed on the canvas. Encoding streams the
// encoder's output into the sink.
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

// Indexed by the numeric value of VP8StatusCode, so the texts must stay in the order of libwebp's
// enum, starting with 0 for success.
constexpr const char* kStatusTexts[] = {
    "ok",        "out of memory", "invalid parameter", "bitstream error", "unsupported feature",
    "suspended", "user abort",    "not enough data",
};

Error statusError(VP8StatusCode status) {
  const size_t i = size_t(status);
  // A code past the end of the table, or a negative one, which becomes huge as size_t, falls back
  // to the general text.
  return Errorf("webp: {}", i < std::size(kStatusTexts) ? kStatusTexts[i] : "decoding failed");
}

// Indexed by WebPPicture::error_code, in the order of libwebp's WebPEncodingError.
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

// Frees the pixel buffers the picture owns, not the struct itself, which lives on the stack of
// EncodeWebP.
struct PictureFree {
  void operator()(WebPPicture* pic) const { WebPPictureFree(pic); }
};

// Carries the sink into libwebp's C callback and the sink's error back out, because the callback
// can return no more than an int.
struct SinkWriter {
  ImageSink* sink;
  std::optional<Error> error;
};

// Called by WebPEncode for each piece of output. Returning 0 makes the encoder stop with its "bad
// write" code; the real reason waits in the SinkWriter.
int writeSink(const uint8_t* data, size_t n, const WebPPicture* pic) {
  auto* w = static_cast<SinkWriter*>(pic->custom_ptr);
  if (Status s = w->sink->Write(data, n); !s) {
    w->error = s.error();
    return 0;
  }
  return 1;
}

// The first frame as composed on the canvas, at full size.
Status firstAnimationFrame(std::string_view data, PixelSize canvas, RowSink& sink) {
  auto opened = OpenAnimDecoder(data);
  if (!opened.ok()) return opened.error();
  AnimDecoder dec = std::move(*opened);
  WebPAnimInfo info{};
  // The rows below are copied by `canvas`, while the decoder sizes its frame by its own canvas, so
  // the two must agree or the copy would run past the frame.
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) || int(info.canvas_width) != canvas.width ||
      int(info.canvas_height) != canvas.height) {
    return Error("webp: invalid animation");
  }
  Result<int> channels = sink.Begin({.stored = canvas, .rows = canvas, .alpha = true});
  if (!channels.ok()) return channels.error();
  uint8_t* frame = nullptr;
  int timestamp = 0;
  // The frame buffer belongs to the decoder, so its rows are copied out while `dec` is still
  // alive.
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
    return Error("webp: invalid animation frame");
  }
  // The animation decoder packs four bytes per pixel without gaps between rows: a canvas 100 wide
  // has a stride of 400.
  const size_t stride = size_t(canvas.width) * 4;
  for (int y = 0; y < canvas.height; ++y) {
    std::memcpy(sink.Row(y), frame + stride * size_t(y), stride);
    sink.RowDone(y);
  }
  return Ok();
}

}  // namespace

// Reads the header first, since it decides between the animation path and the still path, and
// gives the size the sink must know before any row arrives.
Status DecodeWebP(std::string_view data, const DecodeRequest& request, RowSink& sink) {
  const auto* buf = reinterpret_cast<const uint8_t*>(data.data());
  WebPBitstreamFeatures features{};
  if (VP8StatusCode st = WebPGetFeatures(buf, data.size(), &features); st != VP8_STATUS_OK) {
    return statusError(st);
  }
  const PixelSize stored{features.width, features.height};
  if (features.has_animation) {
    // The decoder allocates the canvas itself: its size from the header is checked first.
    if (Status s = CheckImageSize(stored.width, stored.height); !s) return s.error();
    return firstAnimationFrame(data, stored, sink);
  }

  // A maxSide of zero or less means full size.
  const PixelSize rows =
      request.maxSide > 0 ? FitWithin(stored.width, stored.height, request.maxSide) : stored;
  // The sink answers with the channel count it wants, which picks RGBA or RGB output below.
  Result<int> channels =
      sink.Begin({.stored = stored, .rows = rows, .alpha = features.has_alpha != 0});
  if (!channels.ok()) return channels.error();
  Result<WholeFrame> frame = WholeFrame::For(sink, rows, *channels);
  if (!frame.ok()) return frame.error();
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Error("webp: decoder version mismatch");
  // A preview always goes through libwebp's scaler, even at full size, so that previews keep
  // their pixels (the scaler samples colour differently from the plain decoder).
  if (request.maxSide > 0) {
    config.options.use_scaling = 1;
    config.options.scaled_width = rows.width;
    config.options.scaled_height = rows.height;
  }
  config.output.colorspace = *channels == 4 ? MODE_RGBA : MODE_RGB;
  // libwebp writes straight into the frame's memory; the size given below lets it refuse a buffer
  // too small for the image.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = frame->data();
  config.output.u.RGBA.stride = int(frame->stride());
  config.output.u.RGBA.size = frame->byteSize();
  const VP8StatusCode rc = WebPDecode(buf, data.size(), &config);
  // Runs before the status check so that both outcomes pass through it. External memory is not
  // freed by this call, so the frame stays valid for Deliver.
  WebPFreeDecBuffer(&config.output);
  if (rc != VP8_STATUS_OK) return Error("webp: invalid image data");
  frame->Deliver();
  return Ok();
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
    // In lossless mode libwebp reads quality as compression effort, not as fidelity.
    config.quality = float(kWebPLosslessEffort);
  } else {
    config.quality = float(settings.Quality);
  }
  // Catches a quality outside libwebp's range of 0 to 100.
  if (!WebPValidateConfig(&config)) return Error("webp: invalid configuration");

  WebPPicture picture;
  // Resets the whole struct, so it must come before the fields are set.
  if (!WebPPictureInit(&picture)) return Error("webp: encoder version mismatch");
  picture.width = img.Width();
  picture.height = img.Height();
  // Must be set before the import, which fills either the ARGB or the YUV planes according to it.
  picture.use_argb = settings.Lossless ? 1 : 0;
  // Taken before the import allocates, so that each return from here on frees the planes.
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
    // The sink's own error says more than the encoder's "bad write", so it goes first.
    if (writer.error) return *writer.error;
    const size_t code = size_t(picture.error_code);
    return Errorf("webp: {}",
                  code < std::size(kEncodeTexts) ? kEncodeTexts[code] : "encoding failed");
  }
  if (writer.error) return *writer.error;
  return Ok();
}

}  // namespace vuzel
