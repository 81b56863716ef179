/*
 * Tests orientation lookup at two levels. Tiff and its helpers build bare TIFF blocks for
 * ExifBlockOrientation, which yields no value when it finds no usable Orientation. The container
 * helpers then wrap such blocks as JPEG, PNG or WebP files for ReadOrientation, where the same
 * outcome, or a block that does not count, gives 1.
 */
#include "media/exif_orientation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

namespace vuzel {
namespace {

using namespace std::string_literals;

// TIFF blocks written entry by entry, little-endian unless asked.
class Tiff {
 public:
  // The eight header bytes are the mark and the offset 8, so the first directory starts right
  // behind them and callers append its entry count next. The s suffix keeps the zero byte inside
  // the mark.
  explicit Tiff(bool bigEndian = false) : be_(bigEndian) {
    out_ = be_ ? "MM\0*"s : "II*\0"s;
    U32(8);
  }
  Tiff& U16(uint32_t v) {
    if (be_) {
      // Only the low 16 bits are written: 0x0112 becomes 01 12 here and 12 01 in the other branch.
      out_ += {char(v >> 8), char(v)};
    } else {
      out_ += {char(v), char(v >> 8)};
    }
    return *this;
  }
  Tiff& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_ += char(v >> (be_ ? 24 - 8 * i : 8 * i));
    return *this;
  }
  // An entry whose value fits its field: a SHORT is padded, anything else taken as 32 bits.
  Tiff& Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag).U16(type).U32(count);
    // A SHORT sits at the start of its four-byte field in both byte orders. Written as 32 bits, a
    // big-endian 6 would be 00 00 00 06 and read back as 0.
    return type == 3 ? U16(value).U16(0) : U32(value);
  }
  std::string str() const { return out_; }

 private:
  bool be_;
  std::string out_;
};

// Yields 26 bytes: 8 of header, 2 of count, 12 of entry and 4 of next-directory offset. Cutting at
// 18 therefore stops just before the entry's value.
std::string OrientationOnly(int value, bool bigEndian = false) {
  return Tiff(bigEndian).U16(1).Entry(0x0112, 3, 1, uint32_t(value)).U32(0).str();
}

// The first directory at 8 holds `first`, then the Exif pointer, or the other way round; the
// Exif directory holds an Orientation of `inExif`.
std::string WithExifDirectory(int first, int inExif, bool pointerFirst) {
  Tiff t;
  t.U16(2);
  // Header, entry count, two 12-byte entries and the next-directory offset give 38, exactly where
  // the second U16(1) below lands. A change in the number of entries must change this sum too.
  const uint32_t exifAt = 8 + 2 + 2 * 12 + 4;
  if (pointerFirst) t.Entry(0x8769, 4, 1, exifAt);
  t.Entry(0x0112, 3, 1, uint32_t(first));
  if (!pointerFirst) t.Entry(0x8769, 4, 1, exifAt);
  return t.U32(0).U16(1).Entry(0x0112, 3, 1, uint32_t(inExif)).U32(0).str();
}

// The first Orientation met wins, and an Exif pointer is followed at the place where it stands.
// The replace at offset 10 turns the first entry's tag into 0x0113, leaving only the Exif
// directory's value. In the second-image row an empty directory ends at 14, where the next one
// begins and is not consulted.
TEST(ExifOrientation, ReadsTheBlockAsTheBrowserDoes) {
  struct Case {
    const char* name;
    std::string tiff;
    std::optional<int> want;
  } cases[] = {
      {"little-endian", OrientationOnly(6), 6},
      {"big-endian", OrientationOnly(8, true), 8},
      {"one", OrientationOnly(1), 1},
      {"zero", OrientationOnly(0), std::nullopt},
      {"nine", OrientationOnly(9), std::nullopt},
      {"LONG, not SHORT", Tiff().U16(1).Entry(0x0112, 4, 1, 6).U32(0).str(), std::nullopt},
      {"two values", Tiff().U16(1).Entry(0x0112, 3, 2, 6).U32(0).str(), std::nullopt},
      {"after other tags", Tiff().U16(2).Entry(0x010F, 2, 4, 0).Entry(0x0112, 3, 1, 3).str(), 3},
      {"only in the Exif directory", WithExifDirectory(0, 6, false).replace(10, 2, "\x13\x01"s), 6},
      {"Exif directory met first", WithExifDirectory(3, 6, true), 6},
      {"first directory's met first", WithExifDirectory(3, 6, false), 3},
      {"only in the second image's directory",
       Tiff().U16(0).U32(14).U16(1).Entry(0x0112, 3, 1, 6).U32(0).str(), std::nullopt},
      {"Exif pointer past the end", Tiff().U16(1).Entry(0x8769, 4, 1, 0xFFFFFFF0).U32(0).str(),
       std::nullopt},
      {"Exif pointer to itself", Tiff().U16(1).Entry(0x8769, 4, 1, 8).U32(0).str(), std::nullopt},
      {"entry count beyond the block", Tiff().U16(0xFFFF).Entry(0x0100, 3, 1, 1).str(),
       std::nullopt},
      {"directory beyond the block", Tiff().str().substr(0, 4) + "\xF0\xFF\xFF\xFF"s, std::nullopt},
      {"cut in the entry", OrientationOnly(6).substr(0, 18), std::nullopt},
      {"JPEG's intro kept", "Exif\0\0"s + OrientationOnly(6), std::nullopt},
      {"not TIFF", "XX*\0\x08\0\0\0"s, std::nullopt},
      {"too short", "II*\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExifBlockOrientation(c.tiff), c.want) << c.name;
  }
}

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string PngChunk(std::string_view type, const std::string& data, bool goodCrc = true) {
  const std::string body = std::string(type) + data;
  // A PNG checksum covers the chunk's type and data but not its length, hence the joined body.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  if (!goodCrc) crc ^= 1;
  return Be32(uint32_t(data.size())) + body + Be32(uint32_t(crc));
}

// Signature and IHDR chunk take 8 + 25 = 33 bytes, so substr(0, 33) keeps just these and lets a
// row append a broken chunk.
std::string Png(const std::string& beforeData, const std::string& afterData = "") {
  return "\x89PNG\r\n\x1a\n"s + PngChunk("IHDR", Be32(1) + Be32(1) + "\x08\x06\0\0\0"s) +
         beforeData + PngChunk("IDAT", "\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01"s) + afterData +
         PngChunk("IEND", "");
}

std::string App1(const std::string& payload) {
  // The segment length includes its own two bytes but not the marker: a 32-byte payload is stored
  // as 34.
  const size_t len = payload.size() + 2;
  return "\xFF\xE1"s + char(len >> 8) + char(len & 255) + payload;
}

std::string Jpeg(const std::string& segments) {
  return "\xFF\xD8"s + segments + "\xFF\xDA\0\x02...\xFF\xD9"s;
}

// The EXIF chunk's length is written as a single byte and no padding is added, so the block must
// be shorter than 256 bytes and of even size; OrientationOnly's 26 bytes fit.
std::string WebPWithExif(const std::string& tiff) {
  std::string body = "WEBPVP8X"s + "\x0A\0\0\0"s + "\x08\0\0\0"s + std::string(6, '\0') + "EXIF"s +
                     char(tiff.size()) + "\0\0\0"s + tiff;
  // The RIFF size leaves out the eight bytes of "RIFF" and the size itself; with a 26-byte block
  // it is 56.
  const uint32_t n = uint32_t(body.size());
  return "RIFF"s + char(n) + char(n >> 8) + char(n >> 16) + char(n >> 24) + body;
}

// Where each container keeps the block, and which blocks count.
TEST(ExifOrientation, FindsTheBlockEachContainerShowsBy) {
  // Most rows carry 6, so a result of 1 shows that the block was passed over, not that it held 1.
  const std::string six = OrientationOnly(6);
  const std::string exif6 = "Exif\0\0"s + six;
  struct Case {
    const char* name;
    std::string file;
    int want;
  } cases[] = {
      {"jpeg", Jpeg(App1(exif6)), 6},
      {"jpeg after XMP", Jpeg(App1("http://ns.adobe.com/xap/1.0/\0<x/>"s) + App1(exif6)), 6},
      {"jpeg: the first Exif segment counts",
       Jpeg(App1("Exif\0\0"s + OrientationOnly(1)) + App1(exif6)), 1},
      {"jpeg: none in the first Exif segment",
       Jpeg(App1("Exif\0\0"s + Tiff().U16(0).U32(0).str()) + App1(exif6)), 1},
      {"jpeg: after the scan", "\xFF\xD8\xFF\xDA\0\x02"s + App1(exif6), 1},
      {"jpeg: segment longer than the file", "\xFF\xD8\xFF\xE1\xFF\xFF"s + exif6, 1},
      {"png", Png(PngChunk("eXIf", six)), 6},
      {"png big-endian", Png(PngChunk("eXIf", OrientationOnly(3, true))), 3},
      {"png: the first eXIf counts",
       Png(PngChunk("eXIf", OrientationOnly(3)) + PngChunk("eXIf", six)), 3},
      {"png: after the image data", Png("", PngChunk("eXIf", six)), 1},
      {"png: wrong checksum", Png(PngChunk("eXIf", six, false)), 1},
      {"png: JPEG's intro kept", Png(PngChunk("eXIf", exif6)), 1},
      {"png: chunk longer than the file", Png("").substr(0, 33) + Be32(1000) + "eXIf"s + six, 1},
      {"webp: shown as stored", WebPWithExif(six), 1},
      {"gif", "GIF89a\x01\0\x01\0\0\0\0;"s, 1},
      {"empty", "", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOrientation(c.file), c.want) << c.name;
}

}  // namespace
}  // namespace vuzel
