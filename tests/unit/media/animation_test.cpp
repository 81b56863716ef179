/*
 * Checks that turning an animated GIF or WebP by quarter turns keeps its frames, their times and
 * the loop setting. The sources are built in memory with giflib and the libwebp encoder, turned by
 * RotateAnimatedGIF or RotateAnimatedWebP, and read back directly through giflib and libwebp. A
 * coloured left part in the frames serves as a marker, so the place where it turns up afterwards
 * tells which way the pixels went. The last test runs the same sources through
 * Service::RotateImage on disk, including refusals that must leave the files alone.
 */
#include "media/animation.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "library/service.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

// Both sources share this count. It must not exceed 7: frame i of the GIF is marked with palette
// index i, and index 7 is the fill, so an eighth frame would have no visible marker.
constexpr int kFrames = 5;

// Write callback for giflib, which passes the string through UserData. giflib takes a return value
// other than n as a write error, so the full count is returned.
int appendToString(GifFileType* gif, const GifByteType* buf, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(buf), size_t(n));
  return n;
}

// A 4x2 GIF of five frames that loops forever. Frame i paints its left column with colour i and
// the rest with colour 7, waits (i + 1) * 10 hundredths and restores the background; the last
// frame is a 2x1 patch at (1, 0).
std::string AnimatedGIF() {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, appendToString, &err);
  // Selects the GIF89 signature. It has to come before the screen descriptor, because the
  // signature is written together with it.
  EGifSetGifVersion(gif, true);
  GifColorType colors[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},  {255, 255, 0},
                            {255, 0, 255}, {0, 255, 255}, {20, 20, 20}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(8, colors);
  EXPECT_EQ(EGifPutScreenDesc(gif, 4, 2, 8, 7, map), GIF_OK);
  // EGifPutScreenDesc keeps its own copy of the map, so this one can be freed straight away.
  GifFreeMapObject(map);
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
  // The loop block is a 1 followed by the repeat count as two little-endian bytes, where 0 means
  // forever. The length 3 is passed explicitly because the data contains NUL bytes.
  EGifPutExtensionBlock(gif, 3, "\x01\x00\x00");
  EGifPutExtensionTrailer(gif);
  for (int i = 0; i < kFrames; ++i) {
    // The control block applies to the image that follows it, so it is written before the image
    // descriptor. The delays differ per frame, 10 for frame 0 up to 50 for frame 4, so swapped or
    // merged frames would show.
    GraphicsControlBlock gcb{.DisposalMode = DISPOSE_BACKGROUND,
                             .UserInputFlag = false,
                             .DelayTime = (i + 1) * 10,
                             .TransparentColor = NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
    const bool patch = i == kFrames - 1;
    const int w = patch ? 2 : 4, h = patch ? 1 : 2;
    // No local colour map is given, so the pixel values index the global table written above.
    EXPECT_EQ(EGifPutImageDesc(gif, patch ? 1 : 0, 0, w, h, false, nullptr), GIF_OK);
    for (int y = 0; y < h; ++y) {
      GifPixelType row[4];
      // The patch follows the same rule: its single row is 4, 7.
      for (int x = 0; x < w; ++x) row[x] = GifPixelType(x == 0 ? i : 7);
      EXPECT_EQ(EGifPutLine(gif, row, w), GIF_OK);
    }
  }
  EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
  return out;
}

// Read cursor over GIF bytes it does not own. pos never passes data.size(), which keeps the
// subtraction in readFromView from wrapping round.
struct GifInput {
  std::string_view data;
  size_t pos = 0;
};

// Read callback for giflib. At the end of the data it returns fewer bytes than asked for, down to
// 0, which giflib treats as a failed read.
int readFromView(GifFileType* gif, GifByteType* buf, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const size_t k = std::min(size_t(n), in->data.size() - in->pos);
  std::memcpy(buf, in->data.data() + in->pos, k);
  in->pos += k;
  return int(k);
}

// Deleter for a decoder handle. DGifCloseFile also frees the saved images, so pointers into
// SavedImages die with the unique_ptr.
struct GifSlurped {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

// Reads a whole GIF into memory. The handle keeps a pointer to `in`, so the caller owns it and
// declares it before the handle; the bytes behind `data` must stay alive while they are read. A
// null result means the GIF could not be opened, and callers assert on it.
std::unique_ptr<GifFileType, GifSlurped> Slurp(std::string_view data, GifInput& in) {
  in = GifInput{data};
  int err = 0;
  std::unique_ptr<GifFileType, GifSlurped> gif(DGifOpen(&in, readFromView, &err));
  // The fatal ASSERT macros need a function returning void, hence EXPECT here and a separate null
  // check before slurping.
  EXPECT_TRUE(gif);
  if (gif) {
    EXPECT_EQ(DGifSlurp(gif.get()), GIF_OK);
  }
  return gif;
}

// Channels are 0 or 255, so two different entries are 255 apart in at least one channel, far
// beyond the tolerance of Near.
constexpr Rgba kFrameColors[kFrames] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {255, 0, 255, 255}};

// A 16x8 WebP animation of five frames looping three times: frame i has its left half in colour i
// and its right half white, and lasts 100 ms.
std::string AnimatedWebP() {
  WebPAnimEncoderOptions opts;
  WebPAnimEncoderOptionsInit(&opts);
  opts.anim_params.loop_count = 3;
  WebPAnimEncoder* enc = WebPAnimEncoderNew(16, 8, &opts);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless encoding keeps the sharp edge between the coloured and the white half free of
  // artefacts in the source.
  config.lossless = 1;
  for (int i = 0; i < kFrames; ++i) {
    Image img = SolidImage(16, 8, {255, 255, 255, 255});
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) std::memcpy(img.At(x, y), kFrameColors[i].data(), 4);
    }
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = 16;
    pic.height = 8;
    // Selects ARGB storage before the import, so the pixels are not converted to YUV.
    pic.use_argb = 1;
    WebPPictureImportRGBA(&pic, img.Pix(), int(img.Stride()));
    // The timestamp is the start of the frame: 0, 100, 200, 300 and 400 ms.
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, i * 100, &config));
    WebPPictureFree(&pic);
  }
  // A null frame closes the animation. Its timestamp, 500, gives the last frame its length of 100
  // ms, since a frame's duration is the distance to the next timestamp.
  WebPAnimEncoderAdd(enc, nullptr, kFrames * 100, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &data));
  // The bytes are copied out because WebPDataClear frees the assembled buffer.
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// Compares red, green and blue and ignores alpha. The allowance of 40 per channel leaves room for
// lossy re-encoding.
bool Near(const uint8_t* p, const Rgba& want) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(p[c]) - int(want[size_t(c)])) > 40) return false;
  }
  return true;
}

TEST(Animation, TellsAnimationsFromStillImages) {
  StringSink still;
  ASSERT_TRUE(encodeImage(still, SolidImage(4, 4, {1, 2, 3, 255}), ".gif").ok());
  StringSink stillWebP;
  ASSERT_TRUE(encodeImage(stillWebP, SolidImage(4, 4, {1, 2, 3, 255}), ".webp").ok());
  EXPECT_TRUE(IsAnimatedGIF(AnimatedGIF()));
  EXPECT_FALSE(IsAnimatedGIF(still.str()));
  EXPECT_TRUE(IsAnimatedWebP(AnimatedWebP()));
  EXPECT_FALSE(IsAnimatedWebP(stillWebP.str()));
  // A bare signature with no screen or frames must give false.
  EXPECT_FALSE(IsAnimatedGIF("GIF89a"));
}

TEST(Animation, GIFFramesTurnWithTheirPlacesDelaysAndLoop) {
  const std::string source = AnimatedGIF();
  // Expected geometry after `turns` clockwise quarter turns of the 4x2 screen. One turn sends (x,
  // y) to (1 - y, x), so (0, 0) lands on (1, 0). The patch at (1, 0) sized 2x1 becomes 1x2, with
  // left = 2 - 0 - 1 = 1 and top = 1.
  struct Case {
    int turns;
    int screenW, screenH;
    int patchLeft, patchTop, patchW, patchH;
    int firstX, firstY;  // where frame 0's pixel (0, 0) lands
  } cases[] = {
      {0, 4, 2, 1, 0, 2, 1, 0, 0},
      {1, 2, 4, 1, 1, 1, 2, 1, 0},
      {2, 4, 2, 1, 1, 2, 1, 3, 1},
      {3, 2, 4, 0, 1, 1, 2, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    Result<std::string> turned = RotateAnimatedGIF(source, c.turns);
    ASSERT_TRUE(turned.ok()) << turned.error().message();
    GifInput in;
    auto gif = Slurp(*turned, in);
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->SWidth, c.screenW);
    EXPECT_EQ(gif->SHeight, c.screenH);
    // Fatal, because the checks below index SavedImages up to kFrames - 1.
    ASSERT_EQ(gif->ImageCount, kFrames);
    for (int i = 0; i < kFrames; ++i) {
      GraphicsControlBlock gcb{};
      ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
      EXPECT_EQ(gcb.DelayTime, (i + 1) * 10);
      EXPECT_EQ(gcb.DisposalMode, DISPOSE_BACKGROUND);
    }
    const SavedImage& first = gif->SavedImages[0];
    ASSERT_EQ(first.ImageDesc.Width, c.screenW);
    // Frame 0 covers the whole screen, so the screen width is also its row length. For three turns
    // the marker is at 3 * 2 + 0 = 6.
    EXPECT_EQ(first.RasterBits[c.firstY * c.screenW + c.firstX], 0);
    int zeros = 0;
    for (int k = 0; k < c.screenW * c.screenH; ++k) zeros += first.RasterBits[k] == 0;
    EXPECT_EQ(zeros, 2);  // the left column, wherever it went
    const GifImageDesc& patch = gif->SavedImages[kFrames - 1].ImageDesc;
    EXPECT_EQ(patch.Left, c.patchLeft);
    EXPECT_EQ(patch.Top, c.patchTop);
    EXPECT_EQ(patch.Width, c.patchW);
    EXPECT_EQ(patch.Height, c.patchH);
    // giflib attaches extensions read before an image to that image, so the loop block is looked
    // for on frame 0.
    bool loop = false;
    for (int e = 0; e < first.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = first.ExtensionBlocks[e];
      loop |= b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
              std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0;
    }
    EXPECT_TRUE(loop);
  }
}

TEST(Animation, WebPFramesTurnWithTheirTimesAndLoop) {
  Result<std::string> turned = RotateAnimatedWebP(AnimatedWebP(), 1);
  ASSERT_TRUE(turned.ok()) << turned.error().message();
  // Borrows the bytes of `turned`, which must outlive the decoder.
  WebPData data{reinterpret_cast<const uint8_t*>(turned->data()), turned->size()};
  WebPAnimDecoderOptions opts;
  WebPAnimDecoderOptionsInit(&opts);
  opts.color_mode = MODE_RGBA;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  ASSERT_NE(dec, nullptr);
  WebPAnimInfo info{};
  ASSERT_TRUE(WebPAnimDecoderGetInfo(dec, &info));
  EXPECT_EQ(info.canvas_width, 8u);
  EXPECT_EQ(info.canvas_height, 16u);
  EXPECT_EQ(info.loop_count, 3u);
  EXPECT_EQ(info.frame_count, unsigned(kFrames));
  // The buffer returned by GetNext belongs to the decoder and is overwritten by the next call, so
  // it is checked inside the loop. The timestamp is the end of the frame: 100 for frame 0, 500 for
  // frame 4.
  for (int i = 0; i < kFrames && WebPAnimDecoderHasMoreFrames(dec); ++i) {
    uint8_t* rgba = nullptr;
    int end = 0;
    ASSERT_TRUE(WebPAnimDecoderGetNext(dec, &rgba, &end));
    EXPECT_EQ(end, (i + 1) * 100);
    // Turned clockwise: the left half is now the top half.
    EXPECT_TRUE(Near(rgba + (3 * 8 + 4) * 4, kFrameColors[i])) << i;
    // The canvas is 8 pixels wide with 4 bytes per pixel, so this probes (4, 12) in the lower
    // half; the line above probes (4, 3).
    EXPECT_TRUE(Near(rgba + (12 * 8 + 4) * 4, {255, 255, 255, 255})) << i;
  }
  WebPAnimDecoderDelete(dec);
}

class RotateAnimationFile : public TempFolderTest {};

TEST_F(RotateAnimationFile, EveryFrameIsTurnedOrTheFileStaysAsItWas) {
  WriteFileBytes(root_ / "anim.gif", AnimatedGIF());
  WriteFileBytes(root_ / "anim.webp", AnimatedWebP());
  const Service svc(root_.string());
  ASSERT_TRUE(svc.RotateImage("anim.gif", 90).ok());
  // A negative angle is accepted too. Either direction makes the 16x8 canvas 8 wide, which is
  // checked below.
  ASSERT_TRUE(svc.RotateImage("anim.webp", -90).ok());
  GifInput in;
  // Kept in a named string because Slurp takes a view of it.
  const std::string gifBytes = ReadFileBytes(root_ / "anim.gif");
  auto gif = Slurp(gifBytes, in);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->ImageCount, kFrames);
  EXPECT_EQ(gif->SWidth, 2);
  const std::string webp = ReadFileBytes(root_ / "anim.webp");
  EXPECT_TRUE(IsAnimatedWebP(webp));
  WebPData data{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
  ASSERT_TRUE(demux);
  EXPECT_EQ(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT), unsigned(kFrames));
  EXPECT_EQ(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH), 8u);

  // Written by another extension, an animation would keep one frame: refused, file untouched.
  const std::string source = AnimatedGIF();
  // GIF bytes under a .png name: the content and the extension disagree, which is the case that
  // must be refused.
  WriteFileBytes(root_ / "anim.png", source);
  const auto before = Entries(root_);
  Status refused = svc.RotateImage("anim.png", 90);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "アニメーション画像は中身と同じ形式の拡張子でなければ回転できません: .png");
  EXPECT_EQ(ReadFileBytes(root_ / "anim.png"), source);
  EXPECT_EQ(Entries(root_), before);
  // 45 is not a quarter turn, and the error message repeats the angle as given.
  Status badAngle = svc.RotateImage("anim.gif", 45);
  ASSERT_FALSE(badAngle.ok());
  EXPECT_EQ(badAngle.error().message(),
            "サポートされていない回転角度です (90, 180, 270 のみ対応): 45");
}

}  // namespace
}  // namespace vuzel
