/*
 * Tests the path from a raw TIFF block to the members shown to the user. TiffBuilder assembles
 * blocks in either byte order; decodeExifBlock parses them and populateExifData fills an
 * ExifMetadata, while applyExifBlock does the job for a whole result, including AI metadata hidden
 * in text tags. Fixture files go through the JPEG and WebP parsers instead. The text helpers are
 * also tested directly, without a block around them.
 */
#include "media/exif.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/metadata.h"

namespace vuzel {
namespace {

namespace tag = exif_tag;

// Builds small TIFF blocks: IFD0 with optional Exif and GPS sub-directories.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian) : be_(bigEndian) {}

  // The count is in units of the type, not in bytes: one rational has count 1 and eight bytes of
  // data. Data longer than four bytes is moved out of the entry by writeDir.
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::string data;  // already in the block's byte order
  };

  // These three return the builder for chaining, and tags may be added in any order because
  // writeDir sorts them.
  TiffBuilder& Image(Entry e) { return add(ifd0_, std::move(e)); }
  TiffBuilder& Photo(Entry e) { return add(exif_, std::move(e)); }
  TiffBuilder& GPS(Entry e) { return add(gps_, std::move(e)); }

  Entry Ascii(uint16_t t, std::string s) const {
    // The closing zero byte is part of an ASCII value and of its count, so "S" is stored with
    // count 2.
    s.push_back('\0');
    const auto n = static_cast<uint32_t>(s.size());
    return {t, 2, n, std::move(s)};
  }
  Entry Short(uint16_t t, uint16_t v) const { return {t, 3, 1, u16(v)}; }
  Entry Rational(uint16_t t, std::vector<std::pair<int64_t, int64_t>> v, bool sign = false) const {
    std::string d;
    // Negative numbers wrap to their two's complement 32-bit form, which a reader gets back only
    // through the signed type 10 chosen by `sign`.
    for (auto [n, den] : v) d += u32(static_cast<uint32_t>(n)) + u32(static_cast<uint32_t>(den));
    return {t, static_cast<uint16_t>(sign ? 10 : 5), static_cast<uint32_t>(v.size()), d};
  }
  Entry Undefined(uint16_t t, std::string bytes) const {
    const auto n = static_cast<uint32_t>(bytes.size());
    return {t, 7, n, std::move(bytes)};
  }

  // Lays out the header, then IFD0, Exif and GPS, each followed by its own long values. The
  // pointer entries go into a copy of ifd0_ with empty data as a placeholder, which writeDir fills
  // in; their size is known already, so the offsets can be computed before anything is written.
  std::string Build() const {
    std::vector<Entry> ifd0 = ifd0_;
    if (!exif_.empty()) ifd0.push_back({0x8769, 4, 1, ""});
    if (!gps_.empty()) ifd0.push_back({0x8825, 4, 1, ""});
    std::string out = be_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    out += u32(8);
    // With one short entry and the Exif pointer in IFD0, its size is 2 + 2 * 12 + 4 = 30, and the
    // Exif directory starts at 38.
    const uint32_t exifAt = 8 + dirSize(ifd0);
    const uint32_t gpsAt = exifAt + (exif_.empty() ? 0 : dirSize(exif_));
    writeDir(out, ifd0, exifAt, gpsAt);
    if (!exif_.empty()) writeDir(out, exif_, exifAt, gpsAt);
    if (!gps_.empty()) writeDir(out, gps_, exifAt, gpsAt);
    return out;
  }

  std::string u16(uint16_t v) const {
    const char b[2] = {static_cast<char>(be_ ? v >> 8 : v), static_cast<char>(be_ ? v : v >> 8)};
    return std::string(b, 2);
  }
  std::string u32(uint32_t v) const {
    std::string s(4, '\0');
    // Walks from the lowest byte up, so a big-endian block fills the string from its end.
    for (int i = 0; i < 4; ++i) s[be_ ? 3 - i : i] = static_cast<char>(v >> (8 * i));
    return s;
  }

 private:
  TiffBuilder& add(std::vector<Entry>& dir, Entry e) {
    dir.push_back(std::move(e));
    return *this;
  }

  // Must agree byte for byte with what writeDir appends, or the sub-directory pointers miss. A
  // directory holding only a 19-character date takes 18 bytes plus 20 for the text with its zero
  // byte, 38 in all.
  static uint32_t dirSize(const std::vector<Entry>& dir) {
    uint32_t n = 2 + 12 * static_cast<uint32_t>(dir.size()) + 4;
    for (const Entry& e : dir) {
      if (e.data.size() > 4) n += static_cast<uint32_t>(e.data.size() + (e.data.size() & 1));
    }
    return n;
  }

  void writeDir(std::string& out, std::vector<Entry> dir, uint32_t exifAt, uint32_t gpsAt) const {
    // TIFF wants the entries of a directory in ascending tag order. The vector is a copy, so the
    // builder keeps its own order.
    std::sort(dir.begin(), dir.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    // Taken before anything is appended: the long values start behind this directory's count,
    // entries and next-directory offset.
    uint32_t valuesAt = static_cast<uint32_t>(out.size()) + 2 + 12 * dir.size() + 4;
    std::string values;
    out += u16(static_cast<uint16_t>(dir.size()));
    for (Entry e : dir) {
      // Only an entry without data is a placeholder; a pointer given with its own data is written
      // unchanged.
      if (e.tag == 0x8769 && e.data.empty()) e.data = u32(exifAt);
      if (e.tag == 0x8825 && e.data.empty()) e.data = u32(gpsAt);
      out += u16(e.tag) + u16(e.type) + u32(e.count);
      if (e.data.size() <= 4) {
        // Short values are stored in the entry itself, at the start of the field and zero-filled
        // behind, in both byte orders.
        out += e.data + std::string(4 - e.data.size(), '\0');
      } else {
        // The offset counts from the start of the block and must be taken before the value is
        // appended.
        out += u32(valuesAt + static_cast<uint32_t>(values.size()));
        values += e.data;
        // Keeps the next value on an even offset; dirSize counts the same extra byte.
        if (e.data.size() & 1) values += '\0';
      }
    }
    // A zero next-directory offset ends the chain, so no directory is reached except through
    // IFD0's pointers.
    out += u32(0);
    out += values;
  }

  bool be_;
  std::vector<Entry> ifd0_, exif_, gps_;
};

// A block that does not decode marks the test as failed but still returns an empty ExifMetadata,
// so the caller's own checks go on running.
ExifMetadata Populate(const std::string& tiff) {
  Result<ExifBlock> block = decodeExifBlock(tiff);
  EXPECT_TRUE(block.ok()) << (block.ok() ? "" : block.error().message());
  ExifMetadata exif;
  if (block.ok()) populateExifData(*block, exif);
  return exif;
}

// The path is built from this source file's own path. A fixture that cannot be opened comes back
// as an empty string, and shows up only as failed expectations in the caller.
std::string Fixture(const std::string& name) {
  const auto path =
      std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fixtures" / "metadata" / name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ExifText, CleaningAndRendering) {
  struct Case {
    std::string in, want;
  } clean[] = {
      {"\"Canon\"", "Canon"},
      {std::string(" \"\"\0Nikon \0\"", 12), "Nikon"},
      {"\"\"", ""},
      {"  a \"quoted\" b  ", "a \"quoted\" b"},
  };
  // Quotes, spaces and zero bytes go from both ends in whatever mixture they come, while quotes
  // inside the text stay. The explicit length 12 above keeps the zero bytes in the input.
  for (const auto& c : clean) EXPECT_EQ(cleanExifString(c.in), c.want) << c.in;

  struct RenderCase {
    std::string bytes, want;
  } render[] = {
      {std::string("Ab\0\x01\x7F\n", 6), "\"Ab\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // C3 A9 are both printable Latin-1
      {"\xE6\x97\xA5", "\"\""},            // 97 is a C1 control: what is left is not UTF-8
  };
  // Unprintable bytes are dropped one by one before the rest is wrapped in quotes, so "Ab"
  // survives the zero and control bytes around it.
  for (const auto& c : render) EXPECT_EQ(exifTagText(c.bytes), c.want) << c.bytes;
}

TEST(ExifText, UserComment) {
  const std::string ja = "日本語\nSteps: 1";
  // Writes each unit in the order asked for, whatever the machine's own, so the text's order can
  // be set against the block's.
  auto utf16 = [](std::u16string_view s, bool be) {
    std::string out;
    for (char16_t c : s) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  const std::u16string_view jaU16 = u"日本語\nSteps: 1";
  // The character code fills exactly eight bytes; the explicit lengths keep its zero padding,
  // which a plain literal would lose.
  const std::string unicode("UNICODE\0", 8), ascii("ASCII\0\0\0", 8), undef(8, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool blockBigEndian;
    std::string want;
  } cases[] = {
      {"UTF-16 in a big-endian block", unicode + utf16(jaU16, true), true, ja},
      {"UTF-16 in a little-endian block", unicode + utf16(jaU16, false), false, ja},
      // Writers that keep a UTF-16BE comment when they write the block little-endian, and the
      // reverse: the zero bytes of the ASCII characters tell the order.
      {"UTF-16BE in a little-endian block", unicode + utf16(jaU16, true), false, ja},
      {"UTF-16LE in a big-endian block", unicode + utf16(jaU16, false), true, ja},
      {"a byte order mark wins", unicode + "\xFF\xFE" + utf16(jaU16, false), true, ja},
      {"a big-endian mark in a little-endian block", unicode + "\xFE\xFF" + utf16(jaU16, true),
       false, ja},
      // Nothing in the text tells: the block's order.
      {"no ASCII, big-endian", unicode + utf16(u"日本語", true), true, "日本語"},
      {"no ASCII, little-endian", unicode + utf16(u"日本語", false), false, "日本語"},
      {"trailing zero units", unicode + utf16(u"hi", true) + std::string(4, '\0'), true, "hi"},
      {"lone surrogate", unicode + utf16(u"a\xD800z", true), true, "a\xEF\xBF\xBDz"},
      {"ASCII code", ascii + "plain  ", true, "plain"},
      {"ASCII code keeps line ends", ascii + "a\nb\0\0", true, "a\nb"},
      {"undefined code, UTF-8", undef + ja, true, ja},
      {"undefined code, not UTF-8", undef + "ok\xE6\x97", true, ""},
      {"no code: rendering rules", "UNICODEhello", true, "hello"},
      {"JIS is rendered", std::string("JIS\0\0\0\0\0", 8) + "abc", true, "abc"},
      {"short", "ASCII", true, ""},
      {"quotes around the text are cleaned", ascii + "\"q\"", true, "q"},
  };
  for (const auto& c : cases) {
    ExifTag t{7, static_cast<uint32_t>(c.bytes.size()), c.bytes};
    // The flag is only the block's byte order. A byte order mark or the zero bytes of ASCII
    // characters overrule it, and it decides when neither is there.
    EXPECT_EQ(extractUserComment(t, c.blockBigEndian), c.want) << c.name;
  }
  EXPECT_EQ(extractUserComment(ExifTag{3, 1, "\0\1"}, true), "");  // not a text type
}

TEST(ExifText, FixedTexts) {
  EXPECT_EQ(orientationDescription(1), "標準 (0°)");
  EXPECT_EQ(orientationDescription(8), "反時計回り90°");
  // Values outside 1 to 8 are shown as the bare number instead of being dropped.
  EXPECT_EQ(orientationDescription(9), "Orientation: 9");
  EXPECT_EQ(orientationDescription(0), "Orientation: 0");

  struct Case {
    int64_t n, d;
    std::string want;
  } cases[] = {{1, 250, "1/250s"}, {10, 2500, "1/250s"}, {3, 1000, "1/333s"}, {2, 1, "2.0s"},
               {5, 2, "2.5s"},     {1, 1, "1/1s"},       {3, 2, "1.5s"},      {0, 1, ""},
               {-1, 30, ""},       {2, 3, "1/2s"}};
  // Up to one second the reciprocal is rounded to a whole number: 3/1000 gives 333.3 and so
  // 1/333s, 2/3 gives 1.5 and so 1/2s. Longer times get one decimal, and zero or negative ones
  // give no text.
  for (const auto& c : cases) {
    EXPECT_EQ(formatExposureTime(c.n, c.d), c.want) << c.n << "/" << c.d;
  }
}

TEST(ExifMembers, CameraFixture) {
  // exiftool wrote these tags; the TIFF block starts after the APP1 intro.
  ImageMetadataResult result;
  const std::string file = Fixture("exif_gps.jpg");
  MemoryReader r(file);
  parseJPEGMetadata(r, result);
  const ExifMetadata& e = result.Exif;
  EXPECT_TRUE(e.HasExif);
  EXPECT_EQ(e.DateTimeOriginal, "2024/03/05 14:07:09");
  EXPECT_EQ(e.Make, "Canon");
  EXPECT_EQ(e.Model, "Canon EOS R5");
  EXPECT_EQ(e.LensModel, "RF24-70mm F2.8 L IS USM");
  EXPECT_EQ(e.FNumber, "f/2.8");
  EXPECT_EQ(e.ExposureTime, "1/250s");
  EXPECT_EQ(e.ISO, 400);
  EXPECT_EQ(e.FocalLength, "50.0 mm");
  EXPECT_EQ(e.FocalLength35mm, "50 mm相当");
  EXPECT_EQ(e.ExposureBias, "-0.7 EV");
  EXPECT_EQ(e.Flash, "発光");
  EXPECT_EQ(e.Orientation, 6);
  EXPECT_EQ(e.OrientationDesc, "時計回り90°");
  EXPECT_EQ(e.Software, "Digital Photo Professional");
  // Stops here when there is no position, because the checks below dereference it.
  ASSERT_TRUE(e.GPS);
  // One millionth of a degree is also the last decimal that MapURL prints.
  EXPECT_NEAR(e.GPS->Latitude, 35.658581, 1e-6);
  EXPECT_NEAR(e.GPS->Longitude, -139.745433, 1e-6);
  EXPECT_EQ(e.GPS->Altitude, "40.2 m");
  EXPECT_EQ(e.GPS->MapURL, "https://www.google.com/maps?q=35.658581,-139.745433");
}

TEST(ExifMembers, TypesDatesAndPositions) {
  // Both byte orders must give identical members, so the expectations are written once.
  for (bool be : {true, false}) {
    TiffBuilder b(be);
    b.Image(b.Ascii(tag::kDateTime, "2023:01:02 03:04:05"))
        .Image(b.Short(tag::kOrientation, 9))
        .Image(b.Short(tag::kMake, 7))  // a number where text belongs: left out
        .Photo(b.Rational(tag::kExposureBiasValue, {{0, 3}}, true))
        .Photo(b.Rational(tag::kFNumber, {{28, 0}}))  // zero denominator: left out
        .Photo(b.Short(tag::kFlash, 16))
        .Photo(b.Short(tag::kISOSpeedRatings, 0))
        .GPS(b.Ascii(tag::kGPSLatitudeRef, "S"))
        .GPS(b.Rational(tag::kGPSLatitude, {{33, 1}, {52, 1}, {3600, 100}}))
        .GPS(b.Ascii(tag::kGPSLongitudeRef, "E"))
        .GPS(b.Rational(tag::kGPSLongitude, {{151, 1}, {12, 1}, {0, 1}}));
    const ExifMetadata e = Populate(b.Build());
    // The Exif directory has no original date here, so IFD0's DateTime fills the member.
    EXPECT_EQ(e.DateTimeOriginal, "2023/01/02 03:04:05") << be;
    EXPECT_EQ(e.Orientation, 9);
    EXPECT_EQ(e.OrientationDesc, "Orientation: 9");
    EXPECT_EQ(e.Make, "");
    EXPECT_EQ(e.ExposureBias, "+0.0 EV");
    EXPECT_EQ(e.FNumber, "");
    EXPECT_EQ(e.Flash, "発光なし");
    EXPECT_EQ(e.ISO, 0);
    ASSERT_TRUE(e.GPS);
    // The seconds are stored as 3600/100 = 36, so the latitude is 33 + 52/60 + 36/3600 =
    // 33.876667, negative for the south. The longitude is 151 + 12/60 = 151.2.
    EXPECT_DOUBLE_EQ(e.GPS->Latitude, -(33 + 52 / 60.0 + 36 / 3600.0));
    EXPECT_DOUBLE_EQ(e.GPS->Longitude, 151.2);
    EXPECT_EQ(e.GPS->Altitude, "");
    EXPECT_EQ(e.GPS->MapURL, "https://www.google.com/maps?q=-33.876667,151.200000");
  }

  struct DateCase {
    std::string original, fallback, want;
  } dates[] = {
      {"2024:02:29 23:59:59", "", "2024/02/29 23:59:59"},
      {"2023:02:29 10:00:00", "2020:01:01 00:00:00", ""},  // present but invalid: no fallback
      {"0000:00:00 00:00:00", "", ""},
      {"2024:03:05 14:07:09.25", "", "2024/03/05 14:07:09"},
      {"2024:03:05 14:07", "", ""},
      {"", "2020:01:01 00:00:00", "2020/01/01 00:00:00"},
  };
  for (const auto& c : dates) {
    TiffBuilder b(true);
    b.Image(b.Short(tag::kOrientation, 1));
    // An empty string in the table means that the tag is not written at all, which differs from a
    // tag holding an invalid date: only a missing one lets the fallback through.
    if (!c.original.empty()) b.Photo(b.Ascii(tag::kDateTimeOriginal, c.original));
    if (!c.fallback.empty()) b.Image(b.Ascii(tag::kDateTime, c.fallback));
    EXPECT_EQ(Populate(b.Build()).DateTimeOriginal, c.want) << c.original;
  }

  // A later block replaces members, but one without a position keeps the earlier position.
  TiffBuilder first(true), second(false);
  first.Image(first.Ascii(tag::kModel, "A"))
      .GPS(first.Ascii(tag::kGPSLatitudeRef, "N"))
      .GPS(first.Rational(tag::kGPSLatitude, {{1, 1}, {0, 1}, {0, 1}}))
      .GPS(first.Ascii(tag::kGPSLongitudeRef, "W"))
      .GPS(first.Rational(tag::kGPSLongitude, {{2, 1}, {0, 1}, {0, 1}}));
  // Has a GPS directory with nothing but a reference, so it yields no position of its own.
  second.Image(second.Ascii(tag::kModel, "B")).GPS(second.Ascii(tag::kGPSLatitudeRef, "N"));
  ExifMetadata e;
  // Both blocks fill the same object, and their order matters: Model must end as "B", while the 2
  // degrees west of the first block stay as -2.
  populateExifData(*decodeExifBlock(first.Build()), e);
  populateExifData(*decodeExifBlock(second.Build()), e);
  EXPECT_EQ(e.Model, "B");
  ASSERT_TRUE(e.GPS);
  EXPECT_EQ(e.GPS->Longitude, -2);
}

TEST(ExifMembers, RejectedBlocks) {
  // In turn: nothing at all, less than a header, an unknown byte order mark, and a first directory
  // far past the end of the block.
  for (std::string bad : {std::string(), std::string("Exif"), std::string("XX*\0\0\0\0\0", 8),
                          std::string("MM\0*\xFF\xFF\xFF\x7F", 8)}) {
    ImageMetadataResult result;
    EXPECT_FALSE(applyExifBlock(bad, result, true)) << bad.size();
    EXPECT_FALSE(result.Exif.HasExif);
  }

  // Entries that all point at the same megabyte would each be copied by the decoder.
  const TiffBuilder b(false);
  // Builds a block of little more than one megabyte whose entries each claim all of the shared
  // data. With 2000 entries the copies would come to almost 2 GiB and decoding must fail; 20
  // entries ask for 20 MiB and must pass, so sharing a value is not itself an error.
  auto sharedValues = [&](uint32_t count) {
    std::string tiff = std::string("II*\0", 4) + b.u32(8) + b.u16(static_cast<uint16_t>(count));
    // The shared data follows the header, the count, the entries and the next-directory offset;
    // for 20 entries that is offset 254.
    const uint32_t dataAt = 8 + 2 + 12 * count + 4;
    for (uint32_t i = 0; i < count; ++i) {
      // The tags rise from 0x1000 to at most 0x17CF, which keeps them in order and below the Exif
      // and GPS pointer tags.
      tiff += b.u16(static_cast<uint16_t>(0x1000 + i)) + b.u16(7) + b.u32(1u << 20) + b.u32(dataAt);
    }
    return tiff + b.u32(0) + std::string(1u << 20, 'x');
  };
  EXPECT_FALSE(decodeExifBlock(sharedValues(2000)).ok());
  EXPECT_TRUE(decodeExifBlock(sharedValues(20)).ok());
}

TEST(ExifMembers, UserCommentFixtures) {
  // A Stable Diffusion front-end JPEG (big-endian, UTF-16BE), an exiftool WebP, and comments in
  // the other byte order than their blocks (UTF-16BE in a little-endian JPEG block, UTF-16LE in
  // a big-endian WebP block).
  for (const char* name : {"usercomment_ja.jpg", "usercomment_ja.webp", "usercomment_swapped.jpg",
                           "usercomment_swapped.webp"}) {
    ImageMetadataResult result;
    const std::string file = Fixture(name);
    MemoryReader r(file);
    if (std::string(name).ends_with(".jpg")) {
      parseJPEGMetadata(r, result);
    } else {
      parseWebPMetadata(r, result);
    }
    EXPECT_TRUE(result.Exif.HasExif) << name;
    // The same text is expected from all four files, so neither the container nor the comment's
    // byte order may show in the result.
    EXPECT_EQ(result.AI.Prompt, "夕焼けの海辺、少女、傑作") << name;
    EXPECT_EQ(result.AI.NegativePrompt, "低品質、ぼやけ") << name;
    EXPECT_EQ(result.AI.Steps, "28") << name;
  }
}

TEST(ExifMembers, ComfyUIGraphInTextTags) {
  // The sampler's inputs name nodes by id: positive leads to node 5 and negative to node 4. The
  // negative text comes first in the JSON, so taking texts in order of appearance would swap the
  // two.
  const std::string graph =
      R"({"3":{"class_type":"KSampler","inputs":{"seed":11,"steps":20,"cfg":7,)"
      R"("sampler_name":"euler","positive":["5",0],"negative":["4",0]}},)"
      R"("4":{"class_type":"CLIPTextEncode","inputs":{"text":"neg"}},)"
      R"("5":{"class_type":"CLIPTextEncode","inputs":{"text":"pos"}}})";
  const std::string workflow = R"({"nodes":[{"id":3,"type":"KSampler"}]})";
  struct Case {
    const char* name;
    bool bigEndian;
    std::string make, model, description;
    std::string wantMake, wantModel;
    // Keys keep the label as it was written, "Prompt" or "prompt", and the values are the JSON
    // without the label and the space behind it.
    std::map<std::string, std::string> wantRaw;
  } cases[] = {
      // JPEG and WebP save nodes of ComfyUI extensions.
      {"Make and ImageDescription",
       false,
       "Prompt: " + graph,
       "",
       "Workflow: " + workflow,
       "",
       "",
       {{"Prompt", graph}, {"Workflow", workflow}}},
      // ComfyUI's own animated WebP: the prompt as Model, the workflow as Make.
      {"Model and Make",
       true,
       "workflow:" + workflow,
       "prompt:" + graph,
       "",
       "",
       "",
       {{"prompt", graph}, {"workflow", workflow}}},
  };
  for (const auto& c : cases) {
    TiffBuilder b(c.bigEndian);
    // Orientation is added to show that ordinary members are still read from a block whose text
    // tags hold a graph.
    b.Image(b.Ascii(tag::kMake, c.make)).Image(b.Short(tag::kOrientation, 1));
    if (!c.model.empty()) b.Image(b.Ascii(tag::kModel, c.model));
    if (!c.description.empty()) b.Image(b.Ascii(tag::kImageDescription, c.description));
    ImageMetadataResult result;
    ASSERT_TRUE(applyExifBlock(b.Build(), result, true)) << c.name;
    // Text recognised as a prompt or workflow must leave the camera member empty rather than
    // appear in both places.
    EXPECT_EQ(result.Exif.Make, c.wantMake) << c.name;
    EXPECT_EQ(result.Exif.Model, c.wantModel) << c.name;
    EXPECT_EQ(result.Exif.Orientation, 1) << c.name;
    const AIMetadata& ai = result.AI;
    EXPECT_TRUE(ai.HasAIMetadata) << c.name;
    EXPECT_EQ(ai.Prompt, "pos") << c.name;
    EXPECT_EQ(ai.NegativePrompt, "neg") << c.name;
    EXPECT_EQ(ai.Seed, "11") << c.name;
    EXPECT_EQ(ai.Sampler, "euler") << c.name;
    EXPECT_EQ(ai.Workflow, workflow) << c.name;
    EXPECT_EQ(ai.RawText, c.wantRaw) << c.name;
  }

  // Makers and models that only look alike stay camera data.
  for (const std::string& make :
       {std::string("Canon"), std::string("Prompt: not json"), std::string("Prompt {\"a\":1}")}) {
    TiffBuilder b(false);
    b.Image(b.Ascii(tag::kMake, make));
    ImageMetadataResult result;
    ASSERT_TRUE(applyExifBlock(b.Build(), result, true));
    // It takes both a label with its colon and JSON behind it: the second value has no JSON, the
    // third no colon, and so both stay as Make.
    EXPECT_EQ(result.Exif.Make, make);
    EXPECT_FALSE(result.AI.HasAIMetadata) << make;
  }
}

}  // namespace
}  // namespace vuzel
