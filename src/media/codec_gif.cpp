// GIF through giflib. Decoding reads records only up to the first image: the first frame is placed
// on the logical screen (transparent around it), and later frames are never read. Encoding writes
// one frame on the Plan 9 palette.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "media/codec.h"
#include "media/codec_internal.h"
#include "media/gif_handles.h"
#include "media/plan9_palette.h"

namespace vuzel {

namespace {

// giflib keeps the pointer given to DGifOpen as UserData, here the ByteSource. A count below n
// reaches giflib unchanged, and it takes that as a failed read.
int readSource(GifFileType* gif, GifByteType* buf, int n) {
  return int(static_cast<ByteSource*>(gif->UserData)->Read(buf, size_t(n)));
}

// Reached through the encoder's UserData. giflib's write callback can answer only with a count, so
// the sink's own error is kept here for EncodeGIF to return.
struct SinkOutput {
  ImageSink* sink;
  std::optional<Error> error;
};

int writeSink(GifFileType* gif, const GifByteType* buf, int n) {
  auto* out = static_cast<SinkOutput*>(gif->UserData);
  // After one failure nothing more goes to the sink, not even what giflib writes while closing,
  // and the first error is kept.
  if (out->error) return 0;
  if (Status s = out->sink->Write(buf, size_t(n)); !s) {
    out->error = s.error();
    return 0;
  }
  return n;
}

// One row of the logical screen: the frame's pixels of that row where it covers it (`line` null
// where it does not), transparent black elsewhere.
void composeRow(uint8_t* dst, int width, const GifPixelType* line, int left, int count,
                const ColorMapObject* map, int transparent) {
  std::memset(dst, 0, size_t(width) * 4);
  if (line == nullptr) return;
  // The caller must ensure left + count <= width; readFirstFrame widens the screen for that.
  uint8_t* p = dst + size_t(left) * 4;
  for (int x = 0; x < count; ++x, p += 4) {
    const int idx = line[x];
    // Indices are 0..255, so a `transparent` of -1 matches none of them.
    if (idx == transparent) continue;  // stays transparent black
    if (idx < map->ColorCount) {
      const GifColorType& c = map->Colors[idx];
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
    }
    p[3] = 255;  // an index beyond the table shows black, as browsers do
  }
}

// Expects the reader to stand just after an image record type. Frame lines must be read in file
// order, while the sink must get screen rows from top to bottom; the two branches below reconcile
// these.
Status readFirstFrame(GifFileType* gif, int transparent, RowSink& sink) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return gifError(gif->Error);
  const GifImageDesc& frame = gif->Image;
  // A frame's own colour table takes precedence over the screen's.
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr) return Error("gif: no color table");
  if (Status s = CheckImageSize(frame.Width, frame.Height); !s) return s.error();
  // The screen grows to hold a frame that reaches past it.
  const int64_t width = std::max<int64_t>(gif->SWidth, int64_t(frame.Left) + frame.Width);
  const int64_t height = std::max<int64_t>(gif->SHeight, int64_t(frame.Top) + frame.Height);
  // GIF stores offsets and sides in 16 bits, so a sum is at most 131070 and fits an int. A screen
  // 100 high with a frame 20 high at top 90 becomes 110 high.
  const PixelSize screen{int(width), int(height)};
  // With alpha set the sink may ask only for 4 bytes per pixel, which is what composeRow writes,
  // so only failure is looked at.
  Result<int> channels = sink.Begin({.stored = screen, .rows = screen, .alpha = true});
  if (!channels.ok()) return channels.error();
  const int top = frame.Top, fh = frame.Height, fw = frame.Width;

  if (!frame.Interlace) {
    std::vector<GifPixelType> line(static_cast<size_t>(fw));
    for (int y = 0; y < screen.height; ++y) {
      // Only covered rows have a line in the file: with top 2 and fh 3, lines are read at y = 2, 3
      // and 4.
      const bool covered = y >= top && y < top + fh;
      if (covered && DGifGetLine(gif, line.data(), fw) == GIF_ERROR) return gifError(gif->Error);
      composeRow(sink.Row(y), screen.width, covered ? line.data() : nullptr, frame.Left, fw, map,
                 transparent);
      sink.RowDone(y);
    }
    return Ok();
  }
  // Interlaced lines come in four passes: the frame's colour indices are read whole first.
  std::vector<GifPixelType> indices(size_t(fw) * size_t(fh));
  // For fh = 10 the passes read rows 0, 8; then 4; then 2, 6; then 1, 3, 5, 7, 9, so each row is
  // filled once.
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < fh; y += kStep[pass]) {
      if (DGifGetLine(gif, &indices[size_t(y) * size_t(fw)], fw) == GIF_ERROR) {
        return gifError(gif->Error);
      }
    }
  }
  for (int y = 0; y < screen.height; ++y) {
    const bool covered = y >= top && y < top + fh;
    composeRow(sink.Row(y), screen.width,
               covered ? &indices[size_t(y - top) * size_t(fw)] : nullptr, frame.Left, fw, map,
               transparent);
    sink.RowDone(y);
  }
  return Ok();
}

}  // namespace

Status DecodeGIF(ByteSource& in, const DecodeRequest&, RowSink& sink) {
  int err = 0;
  std::unique_ptr<GifFileType, DGifClose> gif(DGifOpen(&in, readSource, &err));
  if (!gif) return gifError(err);
  // Stays -1 unless a graphics control extension ahead of the image names a transparent index; a
  // later such extension replaces an earlier one.
  int transparent = -1;
  try {
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gifError(gif->Error);
      if (type == IMAGE_DESC_RECORD_TYPE) return readFirstFrame(gif.get(), transparent, sink);
      if (type == TERMINATE_RECORD_TYPE) return Error("gif: no image");
      if (type != EXTENSION_RECORD_TYPE) continue;
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gifError(gif->Error);
      // ext[0] is the block's length and its data starts at ext + 1.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
          transparent = gcb.TransparentColor;
        }
      }
      // The remaining sub-blocks must be read up to the null that ends them, or the next record
      // type would be taken from extension data.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gifError(gif->Error);
      }
    }
  } catch (const std::bad_alloc&) {
    return Error("gif: out of memory");
  }
}

Status EncodeGIF(ImageSink& out, const Image& img) {
  if (img.Empty()) return Error("gif: empty image");
  // The format's size fields are 16 bits wide: 65535 passes, 65536 is refused.
  if (img.Width() > 0xFFFF || img.Height() > 0xFFFF) {
    return Errorf("GIFで保存できる大きさ (65535×65535) を超えています: {}x{}", img.Width(),
                  img.Height());
  }
  GifColorType colors[256];
  const auto& pal = Plan9Palette();
  for (size_t i = 0; i < pal.size(); ++i) colors[i] = {pal[i].R, pal[i].G, pal[i].B};
  std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(256, colors));
  if (!map) return Error("gif: out of memory");
  // Declared before `gif` so that it outlives it: closing the handle on an early return can still
  // call writeSink.
  SinkOutput sink{&out, std::nullopt};
  int err = 0;
  std::unique_ptr<GifFileType, EGifClose> gif(EGifOpen(&sink, writeSink, &err));
  if (!gif) return gifError(err);
  // The sink's error says why a write failed; giflib's code would say only that it did.
  auto failed = [&](int code) -> Error { return sink.error ? *sink.error : gifError(code); };
  // The palette goes in as the screen's table; the null map makes the frame use it.
  if (EGifPutScreenDesc(gif.get(), img.Width(), img.Height(), 8, 0, map.get()) == GIF_ERROR ||
      EGifPutImageDesc(gif.get(), 0, 0, img.Width(), img.Height(), false, nullptr) == GIF_ERROR) {
    return failed(gif->Error);
  }
  Status rows = DitherToPlan9(img, [&](const uint8_t* indices) -> Status {
    if (EGifPutLine(gif.get(), const_cast<GifPixelType*>(indices), img.Width()) == GIF_ERROR) {
      return failed(gif->Error);
    }
    return Ok();
  });
  if (!rows) return rows;
  // Closing writes the trailer; the handle is gone afterwards whatever the outcome.
  const int rc = EGifCloseFile(gif.release(), &err);
  if (sink.error) return *sink.error;
  if (rc == GIF_ERROR) return gifError(err);
  return Ok();
}

}  // namespace vuzel
