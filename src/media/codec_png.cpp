// PNG through libspng: read as a stream, any bit depth and colour type decoded to RGBA8 (16-bit
// samples keep their high byte, palettes and tRNS expanded); written as 8-bit RGB, or RGBA when
// any pixel is not opaque, at zlib's default level, one row at a time.
#include <spng.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/codec.h"
#include "media/codec_internal.h"

namespace vuzel {

namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

// Ancillary chunks (text, profiles) are kept in memory by libspng while it reads; this caps what
// a file can make it hold. Image data is streamed and not counted.
constexpr size_t kMaxChunkBytes = 64u << 20;

Error spngError(int rc) { return Errorf("png: {}", spng_strerror(rc)); }

int readFromSource(spng_ctx*, void* user, void* dest, size_t n) {
  auto* in = static_cast<ByteSource*>(user);
  return in->Read(dest, n) == n ? 0 : SPNG_IO_EOF;
}

struct WriteState {
  ImageSink* sink;
  std::optional<Error> error;
};

int writeToSink(spng_ctx*, void* user, void* data, size_t n) {
  auto* state = static_cast<WriteState*>(user);
  if (Status s = state->sink->Write(data, n); !s) {
    state->error = s.error();
    return SPNG_IO_ERROR;
  }
  return 0;
}

}  // namespace

Status DecodePNG(ByteSource& in, const DecodeRequest& request, RowSink& sink) {
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx) return Error("png: out of memory");
  // A damaged checksum is no reason to show nothing; an edit, which writes the file back, refuses.
  if (request.preview) spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  int rc = spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkBytes);
  if (rc == 0) rc = spng_set_png_stream(ctx.get(), readFromSource, &in);
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return spngError(rc);
  const PixelSize size{int(ihdr.width), int(ihdr.height)};
  if (ihdr.width > uint32_t(INT32_MAX) || ihdr.height > uint32_t(INT32_MAX)) {
    return ImageTooLargeError(ihdr.width, ihdr.height);
  }
  Result<int> channels = sink.Begin({.stored = size, .rows = size, .alpha = true});
  if (!channels.ok()) return channels.error();

  // Interlaced rows arrive pass by pass, so such a picture is decoded whole; so is any picture
  // whose sink keeps the whole frame anyway.
  if (ihdr.interlace_method != 0 || sink.Frame() != nullptr) {
    Result<WholeFrame> frame = WholeFrame::For(sink, size, 4);
    if (!frame.ok()) return frame.error();
    rc = spng_decode_image(ctx.get(), frame->data(), frame->byteSize(), SPNG_FMT_RGBA8,
                           SPNG_DECODE_TRNS);
    if (rc != 0) return spngError(rc);
    frame->Deliver();
    return Ok();
  }
  rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                         SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
  if (rc != 0) return spngError(rc);
  const size_t rowBytes = size_t(size.width) * 4;
  for (int y = 0; y < size.height; ++y) {
    rc = spng_decode_row(ctx.get(), sink.Row(y), rowBytes);
    if (rc != 0 && rc != SPNG_EOI) return spngError(rc);
    sink.RowDone(y);
    if (rc == SPNG_EOI) break;
  }
  return Ok();
}

Status EncodePNG(ImageSink& out, const Image& img) {
  if (img.Empty()) return Error("png: empty image");
  SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Error("png: out of memory");
  WriteState state{&out, std::nullopt};
  const bool opaque = img.IsOpaque();
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(img.Width());
  ihdr.height = uint32_t(img.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int rc = spng_set_png_stream(ctx.get(), writeToSink, &state);
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0) {
    rc = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                           SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  std::vector<uint8_t> rgb(opaque ? size_t(img.Width()) * 3 : 0);
  for (int y = 0; rc == 0 && y < img.Height(); ++y) {
    const uint8_t* src = img.Row(y);
    if (opaque) {
      for (int x = 0; x < img.Width(); ++x) {
        rgb[size_t(x) * 3] = src[size_t(x) * 4];
        rgb[size_t(x) * 3 + 1] = src[size_t(x) * 4 + 1];
        rgb[size_t(x) * 3 + 2] = src[size_t(x) * 4 + 2];
      }
      rc = spng_encode_row(ctx.get(), rgb.data(), rgb.size());
    } else {
      rc = spng_encode_row(ctx.get(), src, img.Stride());
    }
    if (rc == SPNG_EOI && y == img.Height() - 1) rc = 0;
  }
  if (state.error) return *state.error;
  if (rc != 0) return spngError(rc);
  return Ok();
}

}  // namespace vuzel
