/*
 * Exercises the image header reader and the PNG, WebP and JPEG metadata walks on files built byte
 * by byte in memory. Small builders nest from integers to chunks to whole files; a memory reader
 * feeds the bytes to a parser, which fills a result struct that the tests compare. Damaged input
 * is judged by which entries are found in that struct, so a case often places a good entry before
 * or after the bad one to show where the walk stopped or went on.
 */
#include "media/metadata.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "media/image_header.h"
#include "media/png_chunks.h"

namespace vuzel {
namespace {

// Most significant byte first, as PNG lengths and checksums and JPEG-style TIFF need: 4 becomes 00
// 00 00 04. Each cast keeps only the low eight bits of the shifted value.
std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// Least significant byte first, the order of RIFF chunk sizes: 30 becomes 1E 00 00 00.
std::string LE32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  // The checksum covers the type and the data but not the length, so it is taken over the joined
  // body before the length goes in front.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return BE32(static_cast<uint32_t>(data.size())) + body + BE32(static_cast<uint32_t>(crc));
}

std::string Zlib(const std::string& text) {
  // compressBound gives the worst-case size. compress then overwrites size with the bytes really
  // written, and the resize below cuts off the unused tail, which would otherwise end up inside
  // the chunk.
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           text.size());
  out.resize(size);
  return out;
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
std::string IHDR(uint32_t w, uint32_t h) {
  // Width and height take eight bytes and the last five are bit depth 8, colour type 2 (RGB) and
  // three zero method fields. The explicit length keeps those zeros, which would end a plain
  // literal.
  return Chunk("IHDR", BE32(w) + BE32(h) + std::string("\x08\x02\0\0\0", 5));
}
std::string Png(const std::string& chunks) {
  return kSignature + IHDR(4, 3) + chunks + Chunk("IEND", "");
}
std::string Text(const std::string& key, const std::string& text) {
  return Chunk("tEXt", key + std::string(1, '\0') + text);
}
std::string ITxt(const std::string& key, const std::string& text, bool compressed) {
  // After the keyword and its zero come the compression flag, a zero method byte, the language
  // "ja" with its zero, and an empty translated keyword with its zero. Only the text after that is
  // compressed.
  return Chunk("iTXt", key + std::string("\0", 1) + (compressed ? '\1' : '\0') +
                           std::string("\0ja\0\0", 5) + (compressed ? Zlib(text) : text));
}

// Counts what a walk reads, to show that skipped chunk data is never read.
class CountingReader : public MemoryReader {
 public:
  using MemoryReader::MemoryReader;
  size_t Read(void* buf, size_t n) override {
    // Counts the bytes delivered rather than requested, so a short read at the end of the data
    // does not inflate the total.
    const size_t got = MemoryReader::Read(buf, n);
    bytesRead += got;
    return got;
  }
  size_t bytesRead = 0;
};

ImageMetadataResult WalkPNG(const std::string& file) {
  ImageMetadataResult result;
  MemoryReader r(file);
  parsePNGMetadata(r, result);
  return result;
}

ImageMetadataResult WalkWebP(const std::string& file) {
  ImageMetadataResult result;
  MemoryReader r(file);
  parseWebPMetadata(r, result);
  return result;
}

TEST(ImageHeader, DimensionsByContent) {
  // A progressive frame header: length 17, precision 8, then height 0x0030 = 48 before width
  // 0x0040 = 64. The APP0 case drops the leading FF because its own two FF bytes already stand
  // before the marker code.
  const std::string jpegSOF = "\xFF\xC2" + std::string("\0\x11\x08\x00\x30\x00\x40", 7);
  // Three frame tag bytes, the start code 9D 01 2A, then little-endian width 0x0140 = 320 and
  // height 0x00F0 = 240.
  const std::string vp8 =
      "VP8 " + LE32(10) + std::string("\x10\x02\x00\x9D\x01\x2A\x40\x01\xF0\x00", 10);
  // After the 2F signature, width and height minus one are packed in 14 bits each. The word is
  // 0x00008003: the low 14 bits are 3, giving width 4, and the next 14 are 2, giving height 3.
  const std::string vp8l = "VP8L" + LE32(5) + std::string("\x2F\x03\x80\x00\x00", 5);
  // Four flag bytes, then 24-bit sizes stored minus one: 0x00031F is 799 for width 800, and
  // 0x000257 is 599 for height 600.
  const std::string vp8x = "VP8X" + LE32(10) + std::string("\x08\0\0\0\x1F\x03\0\x57\x02\0", 10);
  struct Case {
    const char* name;
    std::string data;
    std::string format;
    int64_t w, h;
  } cases[] = {
      {"png", Png(""), "png", 4, 3},
      {"png zero width", kSignature + IHDR(0, 3), "", 0, 0},
      {"jpeg after APP0 and fill bytes",
       std::string("\xFF\xD8\xFF\xE0\0\x04\0\0\xFF\xFF", 10) + jpegSOF.substr(1), "jpeg", 64, 48},
      {"jpeg scan before frame", std::string("\xFF\xD8\xFF\xDA\0\x02", 6), "", 0, 0},
      {"gif", std::string("GIF89a\x05\0\x04\0\0\0\0", 13), "gif", 5, 4},
      {"gif palette cut off", std::string("GIF87a\x05\0\x04\0\x87\0\0", 13), "", 0, 0},
      {"webp lossy", "RIFF" + LE32(30) + "WEBP" + vp8, "webp", 320, 240},
      {"webp lossless", "RIFF" + LE32(30) + "WEBP" + vp8l, "webp", 4, 3},
      {"webp extended", "RIFF" + LE32(30) + "WEBP" + vp8x, "webp", 800, 600},
      {"unknown", "hello world, not an image", "", 0, 0},
      {"truncated", kSignature + "\0\0", "", 0, 0},
  };
  for (const auto& c : cases) {
    MemoryReader r(c.data);
    auto h = readImageHeader(r);
    // A refused file yields no header, which is compared as an empty format and a 0 x 0 size, so
    // refusals and successes share one table.
    EXPECT_EQ(h ? h->Format : "", c.format) << c.name;
    EXPECT_EQ(h ? h->Width : 0, c.w) << c.name;
    EXPECT_EQ(h ? h->Height : 0, c.h) << c.name;
  }
}

TEST(PNGWalk, CompressedAndPlainTextAgree) {
  const std::string text = "猫\nNegative prompt: 犬\nSteps: 9";
  const ImageMetadataResult plain = WalkPNG(Png(ITxt("parameters", text, false)));
  const ImageMetadataResult packed = WalkPNG(Png(ITxt("parameters", text, true)));
  const ImageMetadataResult ztxt =
      WalkPNG(Png(Chunk("zTXt", std::string("parameters\0\0", 12) + Zlib(text))));
  for (const ImageMetadataResult* r : {&plain, &packed, &ztxt}) {
    EXPECT_EQ(r->AI.Prompt, "猫");
    EXPECT_EQ(r->AI.NegativePrompt, "犬");
    EXPECT_EQ(r->AI.Steps, "9");
    // The raw map must match as well, so the three ways of storing the text leave the same key and
    // value.
    EXPECT_EQ(r->AI.RawText, plain.AI.RawText);
  }
  EXPECT_EQ(plain.Basic.Width, 4);
  EXPECT_EQ(plain.Basic.Height, 3);
}

TEST(PNGWalk, DamagedEntriesArePassedOver) {
  const std::string zeros(20u << 20, '\0');  // inflates beyond the bound
  struct Case {
    const char* name;
    std::string file;
    std::map<std::string, std::string> raw;
  } cases[] = {
      {"bad zlib header",
       Png(Chunk("zTXt", std::string("a\0\0xx", 5)) + Text("b", "1")),
       {{"b", "1"}}},
      {"preset dictionary", Png(Chunk("zTXt", std::string("a\0\0\x78\xBB", 5) + "....")), {}},
      {"zlib bomb",
       Png(Chunk("zTXt", std::string("bomb\0\0", 6) + Zlib(zeros)) + Text("c", "2")),
       {{"c", "2"}}},
      {"iTXt without language end", Png(Chunk("iTXt", std::string("k\0\0\0en", 6))), {}},
      {"tEXt without separator", Png(Chunk("tEXt", "nokeyword")), {}},
      {"after IEND", Png("") + Text("late", "x"), {}},
      {"chunk cut short", kSignature + Text("a", "1") + Text("b", "2").substr(0, 10), {{"a", "1"}}},
      {"CRC missing", kSignature + Text("a", "1") + Text("b", "2").substr(0, 14), {{"a", "1"}}},
      {"4 GiB length", kSignature + Text("a", "1") + BE32(0xFFFFFFFF) + "tEXtb\0x", {{"a", "1"}}},
      {"not a PNG", "GIF89a" + Text("a", "1"), {}},
  };
  // The whole map is compared, so a damaged entry that left even an empty value would fail. The
  // chunk for "b" is 15 bytes: 8 of length and type, 3 of data, 4 of checksum. Cutting at 10 loses
  // data, while cutting at 14 loses one checksum byte, and both drop the entry.
  for (const auto& c : cases) EXPECT_EQ(WalkPNG(c.file).AI.RawText, c.raw) << c.name;

  // A stream damaged part-way gives what was inflated before the damage.
  const std::string full = "partial text that is long enough to be cut somewhere in the middle";
  // Only the zlib stream is halved. Chunk writes a matching length and checksum around the half,
  // so the damage shows up during inflation and not in the chunk framing.
  const std::string stream = Zlib(full);
  const auto raw =
      WalkPNG(Png(Chunk("zTXt", std::string("a\0\0", 3) + stream.substr(0, stream.size() / 2))))
          .AI.RawText;
  ASSERT_EQ(raw.count("a"), 1u);
  // How much text comes out is left open; it must be shorter than the original and a prefix of it.
  EXPECT_LT(raw.at("a").size(), full.size());
  EXPECT_EQ(full.substr(0, raw.at("a").size()), raw.at("a"));
}

TEST(PNGWalk, SkipsUnusedAndOversizedChunksUnread) {
  const std::string pixels(1u << 20, 'p');
  // One byte over the limit before the keyword is even added, so the size alone rules the chunk
  // out.
  const std::string big(kMaxChunkBytes + 1, 'b');
  const std::string file = Png(Chunk("IDAT", pixels) + Text("big", big) + Text("after", "yes"));
  CountingReader r(file);
  ImageMetadataResult result;
  parsePNGMetadata(r, result);
  EXPECT_EQ(result.AI.RawText, (std::map<std::string, std::string>{{"after", "yes"}}));
  // Without the data of the two skipped chunks the file has 90 bytes: 8 of signature, 25 for IHDR,
  // 12 of framing for each skipped chunk, 21 for "after" and 12 for IEND. Reading through the 1
  // MiB of pixels would far exceed the limit of 200.
  EXPECT_LT(r.bytesRead, 200u);
}

TEST(PNGWalk, HeaderAndExifChunks) {
  // IHDR fills the size only while it is unknown.
  ImageMetadataResult result;
  result.Basic.Width = 7;
  const std::string file = Png("");
  MemoryReader r(file);
  parsePNGMetadata(r, result);
  EXPECT_EQ(result.Basic.Width, 7);

  // A big-endian TIFF block with its directory at offset 8 and one entry: tag 0x0110 (Model), type
  // 2 (ASCII), count 2. The value "M" and its zero fit in the four-byte value field, so no offset
  // is needed.
  const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01", 10) +
                           std::string("\x01\x10\0\x02\0\0\0\x02M\0\0\0", 12) + BE32(0);
  for (const std::string& data : {tiff, std::string("Exif\0\0", 6) + tiff}) {
    const ImageMetadataResult exif = WalkPNG(Png(Chunk("eXIf", data)));
    EXPECT_TRUE(exif.Exif.HasExif);
    EXPECT_EQ(exif.Exif.Model, "M");
  }
  EXPECT_FALSE(WalkPNG(Png(Chunk("eXIf", "junk"))).Exif.HasExif);
}

TEST(WebPWalk, Chunks) {
  auto riff = [](const std::string& chunks, uint32_t size = 0) {
    // Zero stands for "work it out": the RIFF size then covers the chunks plus the four bytes of
    // "WEBP".
    return "RIFF" + LE32(size ? size : static_cast<uint32_t>(chunks.size() + 4)) + "WEBP" + chunks;
  };
  auto chunk = [](const std::string& tag, const std::string& data) {
    // The size field holds the unpadded length, but an odd chunk is followed by a zero byte. The
    // 3-byte "odd" chunk below depends on it: a walk that ignored the padding would look for the
    // next tag one byte early.
    return tag + LE32(static_cast<uint32_t>(data.size())) + data +
           (data.size() % 2 ? std::string(1, '\0') : "");
  };
  const std::string xmp = "<x><dc:description>a\nSteps: 3</dc:description></x>";
  const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0", 10) +
                           std::string("\x10\x01\x02\0\x02\0\0\0N\0\0\0", 12) + LE32(0);

  const ImageMetadataResult r1 = WalkWebP(riff(chunk("VP8L", "odd") + chunk("XMP ", xmp)));
  EXPECT_EQ(r1.AI.RawText.at("XMP"), xmp);
  EXPECT_EQ(r1.AI.Prompt, "a");
  EXPECT_EQ(r1.AI.Steps, "3");

  // The RIFF size is not used; EXIF with and without the JPEG intro.
  for (const std::string& data : {tiff, std::string("Exif\0\0", 6) + tiff}) {
    // A size of 4 would cover the "WEBP" tag alone, yet the EXIF chunk after it must still be
    // found.
    const ImageMetadataResult r2 = WalkWebP(riff(chunk("EXIF", data), 4));
    EXPECT_TRUE(r2.Exif.HasExif);
    EXPECT_EQ(r2.Exif.Model, "N");
  }

  // A chunk size beyond the end ends the walk; what came before stays.
  const ImageMetadataResult r3 =
      WalkWebP(riff(chunk("XMP ", "<parameters>p</parameters>") + "EXIF" + LE32(0xFFFFFFF0)));
  EXPECT_EQ(r3.AI.Prompt, "p");
  EXPECT_FALSE(r3.Exif.HasExif);

  EXPECT_TRUE(WalkWebP("RIFF\0\0\0\0WEBX" + chunk("XMP ", xmp)).AI.RawText.empty());
}

TEST(JPEGWalk, FindsTheExifSegment) {
  const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01", 10) +
                           std::string("\x01\x10\0\x02\0\0\0\x02J\0\0\0", 12) + BE32(0);
  auto segment = [](char marker, const std::string& payload) {
    // A JPEG segment length counts its own two bytes but not the marker, hence the 2.
    const auto len = static_cast<uint16_t>(payload.size() + 2);
    return std::string("\xFF") + marker + static_cast<char>(len >> 8) + static_cast<char>(len) +
           payload;
  };
  const std::string soi("\xFF\xD8", 2);
  const std::string xmpApp1 = segment('\xE1', "http://ns.adobe.com/xap/1.0/\0<x/>");
  const std::string exifApp1 = segment('\xE1', std::string("Exif\0\0", 6) + tiff);
  const std::string sos = segment('\xDA', "scan");
  struct Case {
    const char* name;
    std::string file;
    bool found;
  } cases[] = {
      {"after an XMP segment", soi + xmpApp1 + exifApp1 + sos, true},
      {"after the scan", soi + sos + exifApp1, false},
      {"not a JPEG", "\x89PNG" + exifApp1, false},
      {"cut short", soi + exifApp1.substr(0, 12), false},
  };
  // In the cut case the 12 bytes kept are marker, length, the six-byte Exif intro and "MM", so the
  // segment claims more than the file holds.
  for (const auto& c : cases) {
    ImageMetadataResult result;
    MemoryReader r(c.file);
    parseJPEGMetadata(r, result);
    EXPECT_EQ(result.Exif.HasExif, c.found) << c.name;
    EXPECT_EQ(result.Exif.Model, c.found ? "J" : "") << c.name;
  }
}

}  // namespace
}  // namespace vuzel
