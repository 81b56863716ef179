// One table: an image stored sideways or mirrored with an EXIF orientation, in each container, goes
// through every path that decodes it, and each must show the same upright picture the browser
// shows for the file itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "library/service.h"
#include "library/whiten.h"
#include "media/codec.h"
#include "media/metadata.h"
#include "media/thumbnail.h"
#include "support/image_files.h"

namespace vuzel {
namespace {

// A picture of 2 x 3 cells, each cell one colour whose channels are all 0 or 255 (so lossy
// formats and the whitening levels keep them apart). Cells are 8 pixels square so that JPEG's
// colour subsampling never mixes two of them.
constexpr int kCell = 8;
using Grid = std::vector<std::string>;  // rows of cell letters
const Grid kStored = {"AB", "CD", "EF"};

Rgba ColourOf(char cell) {
  switch (cell) {
    case 'A':
      return {255, 0, 0, 255};
    case 'B':
      return {0, 255, 0, 255};
    case 'C':
      return {0, 0, 255, 255};
    case 'D':
      return {255, 255, 0, 255};
    case 'E':
      return {255, 0, 255, 255};
    default:
      return {0, 255, 255, 255};
  }
}

Image Paint(const Grid& grid) {
  const int w = int(grid[0].size()) * kCell, h = int(grid.size()) * kCell;
  Image img = Image::Create(w, h).value();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgba c = ColourOf(grid[size_t(y / kCell)][size_t(x / kCell)]);
      std::copy(c.begin(), c.end(), img.At(x, y));
    }
  }
  return img;
}

// The stored cells as each orientation shows them.
const Grid kShown[9] = {
    {},
    {"AB", "CD", "EF"},  // 1: as stored
    {"BA", "DC", "FE"},  // 2: mirrored left to right
    {"FE", "DC", "BA"},  // 3: half a turn
    {"EF", "CD", "AB"},  // 4: mirrored top to bottom
    {"ACE", "BDF"},      // 5: transposed
    {"ECA", "FDB"},      // 6: a quarter turn clockwise
    {"FDB", "ECA"},      // 7: transposed the other way
    {"BDF", "ACE"},      // 8: a quarter turn counter-clockwise
};

Grid TurnClockwise(const Grid& g) {
  Grid out(g[0].size(), std::string(g.size(), ' '));
  for (size_t y = 0; y < g.size(); ++y) {
    for (size_t x = 0; x < g[0].size(); ++x) out[x][g.size() - 1 - y] = g[y][x];
  }
  return out;
}

// A TIFF-form EXIF block whose first directory holds only the Orientation.
std::string ExifBlock(int orientation) {
  std::string t("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
  t += char(orientation);
  t += std::string(7, '\0');  // rest of the value field, no next directory
  return t;
}

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string Encode(const Image& img, std::string_view ext) {
  StringSink sink;
  EXPECT_TRUE(encodeImage(sink, img, ext).ok());
  return sink.str();
}

// PNG: an eXIf chunk right after the header chunk, before the image data.
std::string PngWithExif(const Image& img, int orientation) {
  const std::string png = Encode(img, ".png");
  const std::string body = "eXIf" + ExifBlock(orientation);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return png.substr(0, 33) + Be32(uint32_t(body.size() - 4)) + body + Be32(uint32_t(crc)) +
         png.substr(33);
}

// JPEG: an APP1 "Exif" segment right after the start marker.
std::string JpegWithExif(const Image& img, int orientation) {
  const std::string jpeg = Encode(img, ".jpg");
  const std::string body = std::string("Exif\0\0", 6) + ExifBlock(orientation);
  const size_t len = body.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(len >> 8) + char(len & 255) + body + jpeg.substr(2);
}

// WebP: the extended form, its header flagging an EXIF chunk after the lossless image data.
std::string WebPWithExif(const Image& img, int orientation) {
  StringSink sink;
  EXPECT_TRUE(EncodeWebP(sink, img, {.Lossless = true}).ok());
  const std::string simple = sink.str();
  EXPECT_EQ(simple.substr(12, 4), "VP8L");
  auto chunk = [](std::string_view tag, const std::string& data) {
    std::string c = std::string(tag) + Le32(uint32_t(data.size())) + data;
    if (data.size() % 2 != 0) c += '\0';
    return c;
  };
  std::string vp8x = std::string("\x08\0\0\0", 4);
  for (int side : {img.Width() - 1, img.Height() - 1}) {
    vp8x += {char(side), char(side >> 8), char(side >> 16)};
  }
  const std::string body =
      "WEBP" + chunk("VP8X", vp8x) + simple.substr(12) + chunk("EXIF", ExifBlock(orientation));
  return "RIFF" + Le32(uint32_t(body.size())) + body;
}

struct Container {
  const char* ext;
  std::function<std::string(const Image&, int)> make;
  bool turned;  // the browser turns the picture by the orientation
};

// The picture a path shows for the file `name` in `root`, read back from what it wrote.
struct DecodePath {
  const char* name;
  std::function<Result<Image>(const std::filesystem::path& root, const std::string& name)> run;
  bool turnsClockwise = false;  // the path is a quarter-turn edit
};

Result<Image> ReadBack(const std::filesystem::path& root, const Result<std::string>& rel) {
  if (!rel.ok()) return rel.error();
  return DecodeImage(ReadFileBytes(root / *rel));
}

const DecodePath kPaths[] = {
    {"DecodeImage",
     [](const auto& root, const std::string& name) {
       return DecodeImage(ReadFileBytes(root / name));
     }},
    {"DecodeImageFile",
     [](const auto& root, const std::string& name) {
       return DecodeImageFile((root / name).string());
     }},
    {"thumbnail pixels",
     [](const auto& root, const std::string& name) {
       return DecodeThumbnailPixels(ReadFileBytes(root / name), {.maxSide = 320});
     }},
    {"thumbnail",
     [](const auto& root, const std::string& name) -> Result<Image> {
       Result<std::string> jpeg = MakeThumbnailFromFile((root / name).string(), {.maxSide = 320});
       if (!jpeg.ok()) return jpeg.error();
       return DecodeImage(*jpeg);
     }},
    {"rotate edit",
     [](const auto& root, const std::string& name) -> Result<Image> {
       if (Status s = Service(root.string()).RotateImage(name, 90); !s) return s.error();
       return DecodeImage(ReadFileBytes(root / name));
     },
     true},
    {"pad edit",
     [](const auto& root, const std::string& name) -> Result<Image> {
       // Padded to a canvas of its own upright size: nothing but the picture.
       Result<Image> upright = DecodeImageFile((root / name).string());
       if (!upright.ok()) return upright.error();
       Result<PadResult> pad =
           Service(root.string())
               .PadImage(name, upright->Width(), upright->Height(), "#ffffff", "center", 0, 0);
       if (!pad.ok()) return pad.error();
       return ReadBack(root, pad->OutputPath);
     }},
    {"whiten edit",
     [](const auto& root, const std::string& name) -> Result<Image> {
       Result<WhitenResult> white = Service(root.string()).WhitenImage(name, WhitenOptions{});
       if (!white.ok()) return white.error();
       return ReadBack(root, white->OutputPath);
     }},
    {"WebP conversion",
     [](const auto& root, const std::string& name) {
       return ReadBack(root, Service(root.string()).ConvertToWebP(name, 0, true));
     }},
    {"save as a copy",
     [](const auto& root, const std::string& name) {
       return ReadBack(
           root,
           Service(root.string()).SaveImage(name, ReadFileBytes(root / name), false, "saved.png"));
     }},
};

::testing::AssertionResult ShowsCells(const Image& img, const Grid& want) {
  const int w = int(want[0].size()) * kCell, h = int(want.size()) * kCell;
  if (img.Width() != w || img.Height() != h) {
    return ::testing::AssertionFailure()
           << "size " << img.Width() << "x" << img.Height() << ", want " << w << "x" << h;
  }
  for (size_t cy = 0; cy < want.size(); ++cy) {
    for (size_t cx = 0; cx < want[0].size(); ++cx) {
      const Rgba got = PixelAt(img, int(cx) * kCell + kCell / 2, int(cy) * kCell + kCell / 2);
      const Rgba c = ColourOf(want[cy][cx]);
      for (int ch = 0; ch < 3; ++ch) {
        if (std::abs(got[size_t(ch)] - c[size_t(ch)]) > 60) {
          return ::testing::AssertionFailure()
                 << "cell " << cx << "," << cy << " is (" << int(got[0]) << "," << int(got[1])
                 << "," << int(got[2]) << "), want " << want[cy][cx];
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class OrientationTest : public TempFolderTest {};

TEST_F(OrientationTest, EveryDecodingPathShowsThePictureUpright) {
  // Chromium turns a JPEG by its APP1 orientation and a PNG by an eXIf chunk before the image
  // data, and shows a WebP as stored whatever its EXIF chunk says.
  const Container containers[] = {
      {".png", PngWithExif, true},
      {".jpg", JpegWithExif, true},
      {".webp", WebPWithExif, false},
  };
  const Image stored = Paint(kStored);
  for (const Container& c : containers) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string bytes = c.make(stored, orientation);
      const Grid& upright = c.turned ? kShown[orientation] : kStored;
      for (const DecodePath& path : kPaths) {
        SCOPED_TRACE(testing::Message()
                     << c.ext << " orientation " << orientation << ", " << path.name);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        const std::string name = std::string("photo") + c.ext;
        WriteFileBytes(root_ / name, bytes);
        Result<Image> shown = path.run(root_, name);
        ASSERT_TRUE(shown.ok()) << shown.error().message();
        EXPECT_TRUE(ShowsCells(*shown, path.turnsClockwise ? TurnClockwise(upright) : upright));
      }
      // The metadata answer names the orientation the pixels were turned by, and none when they
      // are shown as stored.
      WriteFileBytes(root_ / (std::string("photo") + c.ext), bytes);
      Result<ImageMetadataResult> meta =
          Service(root_.string()).GetImageMetadata(std::string("photo") + c.ext);
      ASSERT_TRUE(meta.ok()) << meta.error().message();
      EXPECT_EQ(meta->Exif.Orientation, c.turned ? orientation : 0)
          << c.ext << " orientation " << orientation;
    }
  }
}

}  // namespace
}  // namespace vuzel
