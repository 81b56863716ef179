// Animated GIF rotation on the index rasters: each frame's pixels turn with its rectangle on the
// logical screen, and every extension block (delays, disposal, transparency, the loop count,
// comments) is written back where it stood. Nothing is quantised again, so nothing is lost.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "media/animation.h"
#include "media/codec.h"
#include "media/gif_handles.h"
#include "media/image.h"

namespace vuzel {

namespace {

// Frames of all images together may hold as many index bytes as a still image holds pixels.
constexpr uint64_t kMaxAnimationPixels = uint64_t(kMaxImagePixels);

using ColorMap = std::unique_ptr<ColorMapObject, MapFree>;

// What giflib reads from: a view that owns nothing, and a position that never passes its end.
struct MemoryInput {
  std::string_view data;
  size_t pos = 0;
};

// giflib's read callback. Near the end it copies only what is left and returns that smaller count,
// by which giflib notices truncated data; a negative request counts as zero.
int readMemory(GifFileType* gif, GifByteType* buf, int n) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t k = std::min(size_t(std::max(n, 0)), in->data.size() - in->pos);
  std::memcpy(buf, in->data.data() + in->pos, k);
  in->pos += k;
  return int(k);
}

// giflib's write callback, appending to the string behind UserData. It returns the full count
// because giflib takes any other number as a failed write.
int writeString(GifFileType* gif, const GifByteType* buf, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(buf), size_t(n));
  return n;
}

// One extension block: its function code and its sub-blocks, each with its length byte.
struct Extension {
  int code = 0;
  // Stored back to back as length byte and payload, so a block of 4 bytes takes 5 here; the zero
  // terminator is not kept.
  std::string blocks;
};

struct Frame {
  // The extensions that stood between the previous image and this one. They must be written just
  // before this frame, as a graphic control block applies to the image that follows it.
  std::vector<Extension> before;
  int left = 0, top = 0, width = 0, height = 0;
  ColorMap map;  // the local colour table, if any
  std::vector<GifPixelType> pixels;
};

// Null means either that there was no table or that the copy failed, so callers compare with the
// source pointer to tell the two apart.
ColorMap copyMap(const ColorMapObject* map) {
  if (map == nullptr) return nullptr;
  return ColorMap(GifMakeMapObject(map->ColorCount, map->Colors));
}

Status readExtension(GifFileType* gif, std::vector<Extension>& into) {
  Extension ext;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &ext.code, &block) == GIF_ERROR) return gifError(gif->Error);
  while (block != nullptr) {
    // The block lies in giflib's own buffer, which the next call overwrites, so it is copied
    // first. Its first byte is the payload length, hence the added 1.
    ext.blocks.append(reinterpret_cast<const char*>(block), size_t(block[0]) + 1);
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gifError(gif->Error);
  }
  into.push_back(std::move(ext));
  return Ok();
}

// Reads the rows of the image whose descriptor was read last. The width and height must be above
// zero and within the pixel limit, which the caller checks before this allocates.
Status readPixels(GifFileType* gif, Frame& f) {
  f.pixels.resize(size_t(f.width) * size_t(f.height));
  auto line = [&](int y) {
    return DGifGetLine(gif, &f.pixels[size_t(y) * size_t(f.width)], f.width) != GIF_ERROR;
  };
  if (gif->Image.Interlace) {
    // Interlaced rows arrive in four passes and are stored at their final place. With a height of
    // 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. The frame can therefore be
    // written without interlacing.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < f.height; y += kStep[pass]) {
        if (!line(y)) return gifError(gif->Error);
      }
    }
  } else {
    for (int y = 0; y < f.height; ++y) {
      if (!line(y)) return gifError(gif->Error);
    }
  }
  return Ok();
}

// A w x h plane of bytes turned clockwise by quarter turns.
std::vector<GifPixelType> turnPlane(const std::vector<GifPixelType>& src, int w, int h, int turns) {
  if (turns == 0) return src;
  std::vector<GifPixelType> dst(src.size());
  const size_t W = size_t(w), H = size_t(h);
  for (size_t y = 0; y < H; ++y) {
    for (size_t x = 0; x < W; ++x) {
      size_t at = 0;
      // For odd turns the new rows are H long. In a plane 3 wide and 2 high, the top left pixel
      // goes to index 1 after one turn, the top right corner, to 5 after two, and to 4 after
      // three, the bottom left corner.
      switch (turns) {
        case 1:
          at = x * H + (H - 1 - y);
          break;
        case 2:
          at = (H - 1 - y) * W + (W - 1 - x);
          break;
        default:
          at = (W - 1 - x) * H + y;
          break;
      }
      dst[at] = src[y * W + x];
    }
  }
  return dst;
}

Status writeExtensions(GifFileType* gif, const std::vector<Extension>& exts) {
  for (const Extension& ext : exts) {
    if (EGifPutExtensionLeader(gif, ext.code) == GIF_ERROR) return gifError(gif->Error);
    // Steps from length byte to length byte, the reverse of how readExtension packed the blocks.
    for (size_t at = 0; at < ext.blocks.size();) {
      const int len = static_cast<unsigned char>(ext.blocks[at]);
      if (EGifPutExtensionBlock(gif, len, ext.blocks.data() + at + 1) == GIF_ERROR) {
        return gifError(gif->Error);
      }
      at += size_t(len) + 1;
    }
    if (EGifPutExtensionTrailer(gif) == GIF_ERROR) return gifError(gif->Error);
  }
  return Ok();
}

}  // namespace

// Walks the records only until a second image descriptor appears, so a long file is not read to
// its end. Data that ends or breaks before that point counts as not animated.
bool IsAnimatedGIF(std::string_view data) {
  MemoryInput in{data};
  int err = 0;
  std::unique_ptr<GifFileType, DGifClose> gif(DGifOpen(&in, readMemory, &err));
  if (!gif) return false;
  int images = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) {
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return false;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return false;
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return false;
      if (++images > 1) return true;
      int codeSize = 0;
      GifByteType* block = nullptr;
      // The compressed codes are stepped over without unpacking, which is enough to reach the next
      // record.
      if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) return false;
      while (block != nullptr) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return false;
      }
    }
  }
}

// Reads all frames first and writes afterwards, because the final screen size, on which every
// turned position depends, is known only after the last frame.
Result<std::string> RotateAnimatedGIF(std::string_view data, int turns) {
  // Declared before gif so that it outlives the handle, which keeps its address as UserData.
  MemoryInput in{data};
  int err = 0;
  std::unique_ptr<GifFileType, DGifClose> gif(DGifOpen(&in, readMemory, &err));
  if (!gif) return gifError(err);
  int screenW = gif->SWidth, screenH = gif->SHeight;
  const int colorRes = gif->SColorResolution;
  const int background = gif->SBackGroundColor;
  ColorMap global = copyMap(gif->SColorMap);
  if (gif->SColorMap != nullptr && !global) return Error("gif: out of memory");

  std::vector<Frame> frames;
  std::vector<Extension> pending;
  uint64_t pixels = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gifError(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      if (Status s = readExtension(gif.get(), pending); !s) return s.error();
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gifError(gif->Error);
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return Error("gif: empty frame");
    // Summed in 64 bits and checked before the frame's pixels are allocated, so the headers alone
    // can stop an oversized animation.
    pixels += uint64_t(d.Width) * uint64_t(d.Height);
    if (pixels > kMaxAnimationPixels) {
      return Errorf("アニメーションが大きすぎます (全フレームで {} ピクセルまで)",
                    kMaxAnimationPixels);
    }
    Frame f;
    f.before = std::move(pending);
    // A vector that was moved from has no specified content, so it is emptied before collecting
    // for the next frame.
    pending.clear();
    f.left = d.Left;
    f.top = d.Top;
    f.width = d.Width;
    f.height = d.Height;
    // giflib owns the table and frees it when the next descriptor is read, so the frame needs its
    // own copy.
    f.map = copyMap(d.ColorMap);
    if (d.ColorMap != nullptr && !f.map) return Error("gif: out of memory");
    if (Status s = readPixels(gif.get(), f); !s) return s.error();
    // A frame reaching past the screen widens it, so that every frame keeps a place after the turn.
    screenW = std::max(screenW, f.left + f.width);
    screenH = std::max(screenH, f.top + f.height);
    frames.push_back(std::move(f));
  }
  if (frames.empty()) return Error("gif: no image");
  // GIF stores screen sizes and positions in 16 bits. A frame at left 65000 with width 1000 would
  // need 66000 and is refused.
  if (screenW > 0xFFFF || screenH > 0xFFFF) return Error("gif: frame outside the screen");

  // Declared before enc because the encoder writes into it until it is closed.
  std::string out;
  std::unique_ptr<GifFileType, EGifClose> enc(EGifOpen(&out, writeString, &err));
  if (!enc) return gifError(err);
  // Asks for GIF89a, the version that has extension blocks; it must come before the screen
  // descriptor, which is written together with the version.
  EGifSetGifVersion(enc.get(), true);
  const bool swap = turns % 2 == 1;
  if (EGifPutScreenDesc(enc.get(), swap ? screenH : screenW, swap ? screenW : screenH, colorRes,
                        background, global.get()) == GIF_ERROR) {
    return gifError(enc->Error);
  }
  for (Frame& f : frames) {
    if (Status s = writeExtensions(enc.get(), f.before); !s) return s.error();
    int left = f.left, top = f.top;
    // The rectangle turns with the screen. On a 100 x 50 screen, a 20 x 30 frame at left 10, top 5
    // moves to 15, 10 after one turn, to 70, 15 after two and to 5, 70 after three.
    switch (turns) {
      case 1:
        left = screenH - f.top - f.height;
        top = f.left;
        break;
      case 2:
        left = screenW - f.left - f.width;
        top = screenH - f.top - f.height;
        break;
      case 3:
        left = f.top;
        top = screenW - f.left - f.width;
        break;
      default:
        break;
    }
    const int w = swap ? f.height : f.width;
    const int h = swap ? f.width : f.height;
    std::vector<GifPixelType> turned = turnPlane(f.pixels, f.width, f.height, turns);
    // Swapping with an empty vector really frees the memory, which clear would keep, so the source
    // planes shrink away as the output grows.
    std::vector<GifPixelType>().swap(f.pixels);
    if (EGifPutImageDesc(enc.get(), left, top, w, h, false, f.map.get()) == GIF_ERROR) {
      return gifError(enc->Error);
    }
    for (int y = 0; y < h; ++y) {
      if (EGifPutLine(enc.get(), &turned[size_t(y) * size_t(w)], w) == GIF_ERROR) {
        return gifError(enc->Error);
      }
    }
  }
  // What is still pending stood after the last image and goes back there.
  if (Status s = writeExtensions(enc.get(), pending); !s) return s.error();
  // Closing writes the trailer and can fail, so it is done here where the result can be returned.
  // The handle is released first, or its deleter would close it again.
  if (EGifCloseFile(enc.release(), &err) == GIF_ERROR) return gifError(err);
  return out;
}

}  // namespace vuzel
