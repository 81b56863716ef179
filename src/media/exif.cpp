/*
 * Turns a raw EXIF block into a map of tags, and the map into formatted camera fields.
 * decodeExifBlock lets ExifBoundsCheck walk and edit a private copy of the block before Exiv2
 * parses that copy, then keeps the tags of three directories as raw bytes. populateExifData finds
 * tags through ExifBlock::Find and reads numbers through ValueReader, which needs the byte order
 * stored with the block because the bytes are never converted. A tag that is missing or unreadable
 * leaves its own field alone and does not stop the others.
 */
#include "media/exif.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>

namespace vuzel {

namespace {

namespace tag = exif_tag;

// Exiv2 reports every oddity of a damaged block on standard error; a library's files are full of
// them, and each is passed over here anyway.
void muteExiv2() {
  // The log level is shared by the whole process, so it is set once, even when several threads
  // arrive together.
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Bytes per value of a type. The 0 for an unknown type makes ValueReader::has refuse the read.
size_t typeSize(uint16_t type) {
  switch (static_cast<ExifType>(type)) {
    case ExifType::Byte:
    case ExifType::Ascii:
    case ExifType::SByte:
    case ExifType::Undefined:
      return 1;
    case ExifType::Short:
    case ExifType::SShort:
      return 2;
    case ExifType::Long:
    case ExifType::SLong:
      return 4;
    case ExifType::Rational:
    case ExifType::SRational:
      return 8;
  }
  return 0;
}

// Reads single values out of a tag's raw bytes. It keeps a reference to the tag, so it must not
// outlive it. A wrong type or an index out of range gives nullopt.
class ValueReader {
 public:
  ValueReader(const ExifTag& t, bool bigEndian) : t_(t), be_(bigEndian) {}

  // The i-th value of an integer tag.
  std::optional<int64_t> Int(size_t i) const {
    const auto type = static_cast<ExifType>(t_.Type);
    const size_t size = typeSize(t_.Type);
    if (!has(i, size)) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(t_.Data.data()) + i * size;
    switch (type) {
      case ExifType::Byte:
        return p[0];
      case ExifType::SByte:
        return static_cast<int8_t>(p[0]);
      case ExifType::Short:
        return u16(p);
      case ExifType::SShort:
        // The cast through the 16-bit signed type restores the sign: 0xFFFF reads as -1.
        return static_cast<int16_t>(u16(p));
      case ExifType::Long:
        return u32(p);
      case ExifType::SLong:
        return static_cast<int32_t>(u32(p));
      // Text, undefined and rational types have a size and so pass has(), but they are not
      // integers.
      default:
        return std::nullopt;
    }
  }

  // The i-th value of a rational tag as numerator and denominator.
  std::optional<std::pair<int64_t, int64_t>> Rational(size_t i) const {
    const auto type = static_cast<ExifType>(t_.Type);
    if (type != ExifType::Rational && type != ExifType::SRational) return std::nullopt;
    if (!has(i, 8)) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(t_.Data.data()) + i * 8;
    // Unsigned parts reach 4294967295, which is why the pair holds 64-bit numbers.
    if (type == ExifType::Rational) return std::make_pair<int64_t, int64_t>(u32(p), u32(p + 4));
    return std::make_pair<int64_t, int64_t>(static_cast<int32_t>(u32(p)),
                                            static_cast<int32_t>(u32(p + 4)));
  }

  // The value of an ASCII tag without its trailing zero bytes.
  std::optional<std::string_view> Ascii() const {
    if (t_.Type != static_cast<uint16_t>(ExifType::Ascii)) return std::nullopt;
    std::string_view s = t_.Data;
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return s;
  }

 private:
  bool has(size_t i, size_t size) const {
    // Tests both the declared count and the bytes really held, as the two can differ. The third
    // rational (i = 2, size 8) needs 24 bytes.
    return size > 0 && i < t_.Count && (i + 1) * size <= t_.Data.size();
  }
  uint16_t u16(const unsigned char* p) const {
    // The bytes 01 0F read as 0x010F in big-endian order and as 0x0F01 in little-endian order.
    return static_cast<uint16_t>(be_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }
  uint32_t u32(const unsigned char* p) const {
    return be_ ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }

  const ExifTag& t_;
  bool be_;
};

bool isText(const ExifTag& t) {
  return t.Type == static_cast<uint16_t>(ExifType::Ascii) ||
         t.Type == static_cast<uint16_t>(ExifType::Undefined);
}

// The month must be 1 to 12, since it indexes the table. By the leap rule 2000 has a 29 February
// and 1900 has not.
int daysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "2024:03:05 14:07:09" (a fraction of a second may follow) as "2024/03/05 14:07:09".
std::optional<std::string> exifDateTime(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  // Reads `len` digits starting at `pos`; a character that is not a digit gives -1, which the
  // range checks below refuse.
  auto num = [&](size_t pos, size_t len) -> int {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  // The month is tested before daysInMonth is called, which relies on it. The blank date
  // "0000:00:00 00:00:00" is refused here for its month 0.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || day > daysInMonth(year, month)) {
    return std::nullopt;
  }
  if (s.size() > 19) {
    if (s[19] != '.' || s.size() == 20 || num(20, s.size() - 20) < 0) return std::nullopt;
  }
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", year, month, day, hour, minute,
                     second);
}

// Degrees, minutes and seconds as signed decimal degrees; negative for the reference `negRef`.
std::optional<double> gpsDegrees(const ExifBlock& block, uint16_t valueTag, uint16_t refTag,
                                 std::string_view negRef) {
  const ExifTag* value = block.Find(valueTag, true);
  const ExifTag* ref = block.Find(refTag, true);
  // Without its reference the hemisphere is unknown, so the value is not used at all.
  if (value == nullptr || ref == nullptr) return std::nullopt;
  const ValueReader v(*value, block.BigEndian);
  double parts[3];
  for (size_t i = 0; i < 3; ++i) {
    auto r = v.Rational(i);
    // All three parts are required, and a zero denominator would make the division meaningless.
    if (!r || r->second == 0) return std::nullopt;
    parts[i] = static_cast<double>(r->first) / static_cast<double>(r->second);
  }
  auto refText = ValueReader(*ref, block.BigEndian).Ascii();
  if (!refText) return std::nullopt;
  // 35/1, 30/1 and 36/1 give 35 + 0.5 + 0.01 = 35.51 degrees.
  double deg = parts[0] + parts[1] / 60 + parts[2] / 3600.0;
  if (*refText == negRef) deg = -deg;
  return deg;
}

// Exiv2 copies the value of every entry, and of every strip or thumbnail area, into memory of its
// own. Entries may all point at the same bytes, so a block of a few megabytes could make it
// allocate gigabytes. This walk follows the directories Exiv2 follows and refuses a block whose
// entries would cost too much; maker notes, which Exiv2 parses by vendor rules and which nothing
// here reads, are renamed to an unknown tag in the copy handed to Exiv2 so that they stay one
// opaque value.
class ExifBoundsCheck {
 public:
  // Holds the string by reference because the walk renames tags in it; the caller must pass the
  // same copy on to Exiv2.
  explicit ExifBoundsCheck(std::string& tiff) : b_(tiff) {}

  bool Run() {
    if (b_.size() < 8) return false;
    // The explicit length of 4 makes the comparison include the zero byte.
    if (b_.compare(0, 4, "II*\0", 4) == 0) {
      be_ = false;
    } else if (b_.compare(0, 4, "MM\0*", 4) == 0) {
      be_ = true;
    } else {
      return false;
    }
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    return walk(u32(4));
  }

 private:
  // These limits cover the block as a whole, not each directory: the counters below carry on
  // through chained and nested directories.
  static constexpr size_t kMaxDirectories = 16;
  static constexpr size_t kMaxEntries = 8192;
  static constexpr uint64_t kMaxValueBytes = 32u << 20;

  // Follows a chain of directories from `offset`. False means a limit was passed; a chain that
  // ends early through damage counts as finished and gives true.
  bool walk(uint32_t offset) {
    while (offset != 0) {
      if (offset > b_.size() || b_.size() - offset < 2) return true;  // Exiv2 stops there too
      // A directory already visited is not walked again, which ends chains that loop.
      if (std::find(seen_.begin(), seen_.end(), offset) != seen_.end()) return true;
      if (seen_.size() == kMaxDirectories) return false;
      // Recorded before the entries are read, so that a sub-directory pointing back here also
      // ends. The limit on this list bounds the recursion as well.
      seen_.push_back(offset);
      const uint16_t count = u16(offset);
      // Compared with what is left of the allowance: entries_ never exceeds kMaxEntries, so the
      // subtraction cannot wrap.
      if (count > kMaxEntries - entries_) return false;
      entries_ += count;
      // Two bytes of count, then 12 per entry: a directory at 8 with 3 entries ends at 46, where
      // the offset of the next one stands. In a cut-off block the end is clamped, and the loop
      // takes whole entries only.
      const size_t end = std::min<size_t>(b_.size(), offset + 2 + size_t{count} * 12);
      for (size_t e = offset + 2; e + 12 <= end; e += 12) {
        if (!entry(e)) return false;
      }
      if (end + 4 > b_.size()) return true;
      offset = u32(end);
    }
    return true;
  }

  // An entry is a tag id (2 bytes), a type (2), a count (4) and a field of 4 bytes that holds the
  // value or its offset.
  bool entry(size_t e) {
    const uint16_t tag = u16(e);
    const uint16_t type = u16(e + 2);
    const uint32_t count = u32(e + 4);
    // Sizes of the TIFF types; unknown ones counted as bytes, which is what they cost at most.
    constexpr uint8_t kSizes[19] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
    // Multiplied in 64 bits, since a 32-bit count times 8 could wrap to a small number.
    const uint64_t size = uint64_t{count} * (type < 19 ? kSizes[type] : 1);
    // Values of up to 4 bytes sit inside the entry and are not charged. A million LONG values are
    // charged 4,000,000 bytes.
    if (size > 4 && !charge(size)) return false;
    switch (tag) {
      case 0x0111:  // strip offsets: Exiv2 copies the area they span
      case 0x0144:  // tile offsets
      case 0x0201:  // thumbnail
        // The block's size stands in for the area's as an upper bound. In a block of 4 MiB, eight
        // such entries use up the whole 32 MiB.
        return charge(b_.size());
      case 0x927C:  // maker note
      case 0xC634:  // DNG private data (maker notes of raw converters)
        // Changes only the low byte of the id, which is the second byte in big-endian order and
        // the first in little-endian order.
        b_[e + (be_ ? 1 : 0)] = static_cast<char>(0x7D);  // 0x927D / 0xC67D: unknown tags
        return true;
      case 0x8769:  // Exif
      case 0x8825:  // GPS
      case 0xA005:  // Interoperability
      case 0x014A:  // sub-images
        return subDirectories(e, type, count);
      default:
        return true;
    }
  }

  bool subDirectories(size_t e, uint16_t type, uint32_t count) {
    // Only types 4 (LONG) and 13 (IFD) are followed as directory offsets.
    if (type != 4 && type != 13) return true;
    // A single offset stands in the entry itself; with more, the field points to an array of them.
    if (count == 1) return walk(u32(e + 8));
    const uint32_t at = u32(e + 8);
    for (uint32_t i = 0; i < count && i < kMaxDirectories; ++i) {
      // Computed in 64 bits so that an offset near the 4 GiB limit does not wrap back into the
      // block.
      const uint64_t p = uint64_t{at} + uint64_t{i} * 4;
      if (p + 4 > b_.size()) break;
      if (!walk(u32(static_cast<size_t>(p)))) return false;
    }
    return true;
  }

  bool charge(uint64_t bytes) {
    // Subtracting from the limit avoids the overflow that adding `bytes` to the sum could cause;
    // valueBytes_ never exceeds the limit.
    if (bytes > kMaxValueBytes - valueBytes_) return false;
    valueBytes_ += bytes;
    return true;
  }

  // Does no bounds check: callers make sure that the bytes lie within the block.
  uint16_t u16(size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data()) + at;
    return static_cast<uint16_t>(be_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }
  uint32_t u32(size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data()) + at;
    return be_ ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }

  std::string& b_;
  bool be_ = false;
  std::vector<uint32_t> seen_;
  size_t entries_ = 0;
  uint64_t valueBytes_ = 0;
};

}  // namespace

// The pointer leads into Tags, so it is good only while the block lives and the entry stays in the
// map.
const ExifTag* ExifBlock::Find(uint16_t id, bool gps) const {
  if (gps) {
    auto it = Tags.find({ExifIfd::GPS, id});
    return it == Tags.end() ? nullptr : &it->second;
  }
  for (ExifIfd ifd : {ExifIfd::Photo, ExifIfd::Image}) {
    if (auto it = Tags.find({ifd, id}); it != Tags.end()) return &it->second;
  }
  return nullptr;
}

Result<ExifBlock> decodeExifBlock(std::string_view tiff) {
  muteExiv2();
  // 8 bytes are the TIFF header alone. The upper limit also keeps the size within the 32 bits that
  // Exiv2 takes.
  if (tiff.size() < 8 || tiff.size() > kMaxExifBlockBytes) return Error("EXIFブロックが不正です");
  // The bounds check edits tag ids, and the caller's bytes must stay as they are.
  std::string copy(tiff);
  if (!ExifBoundsCheck(copy).Run()) return Error("EXIFブロックが大きすぎます");
  // Exiv2 reports damage by throwing; the handlers below turn that into an Error so that no
  // exception leaves this function.
  try {
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(copy.data()),
                                  static_cast<uint32_t>(copy.size()));
    if (order != Exiv2::littleEndian && order != Exiv2::bigEndian) {
      return Error("EXIFブロックが不正です");
    }
    ExifBlock block;
    block.BigEndian = order == Exiv2::bigEndian;
    for (const Exiv2::Exifdatum& d : data) {
      ExifIfd ifd;
      const std::string group = d.groupName();
      if (group == "Image") {
        ifd = ExifIfd::Image;
      } else if (group == "Photo") {
        ifd = ExifIfd::Photo;
      } else if (group == "GPSInfo") {
        ifd = ExifIfd::GPS;
      } else {
        // Other groups are dropped, among them the thumbnail's, whose tags share ids with the main
        // image's.
        continue;
      }
      // Exiv2 gives the user comment a type of its own; in the file it is UNDEFINED.
      uint32_t type = d.typeId();
      if (type == Exiv2::comment) type = static_cast<uint32_t>(ExifType::Undefined);
      // Lets through only types 1 to 10, the ones ExifType names.
      if (type == 0 || type > static_cast<uint32_t>(ExifType::SRational)) continue;
      ExifTag t;
      t.Type = static_cast<uint16_t>(type);
      t.Count = static_cast<uint32_t>(std::max<long>(d.count(), 0));
      const long size = d.size();
      if (size > 0) {
        t.Data.resize(static_cast<size_t>(size));
        // Written in the block's own order, so later reads must use block.BigEndian.
        const long copied = d.copy(reinterpret_cast<Exiv2::byte*>(t.Data.data()), order);
        t.Data.resize(static_cast<size_t>(std::clamp<long>(copied, 0, size)));
      }
      // emplace keeps the first of several entries with the same directory and id.
      block.Tags.emplace(std::make_pair(ifd, d.tag()), std::move(t));
    }
    return block;
  } catch (const std::exception& e) {
    return Error(fmt::format("EXIFブロックが不正です: {}", e.what()));
  } catch (...) {
    return Error("EXIFブロックが不正です");
  }
}

void populateExifData(const ExifBlock& block, ExifMetadata& exif) {
  exif.HasExif = true;
  const bool be = block.BigEndian;

  const ExifTag* when = block.Find(tag::kDateTimeOriginal);
  // The fallback applies when the original date is absent, not when its text is malformed.
  if (when == nullptr) when = block.Find(tag::kDateTime);
  if (when != nullptr) {
    if (auto text = ValueReader(*when, be).Ascii()) {
      if (auto formatted = exifDateTime(*text)) exif.DateTimeOriginal = std::move(*formatted);
    }
  }

  // Pairs each tag id with the member it fills, so that the four text fields share the same
  // checks.
  for (auto [id, member] :
       {std::pair{tag::kMake, &ExifMetadata::Make}, std::pair{tag::kModel, &ExifMetadata::Model},
        std::pair{tag::kLensModel, &ExifMetadata::LensModel},
        std::pair{tag::kSoftware, &ExifMetadata::Software}}) {
    const ExifTag* t = block.Find(id);
    if (t == nullptr || !isText(*t)) continue;
    // A generator's labelled JSON (ComfyUI's save nodes) names no camera; applyExifBlock reads it.
    if (labeledJSONTag(*t)) continue;
    std::string text = cleanExifString(exifTagText(t->Data));
    if (!text.empty()) exif.*member = std::move(text);
  }

  auto rational = [&](uint16_t id) -> std::optional<std::pair<int64_t, int64_t>> {
    const ExifTag* t = block.Find(id);
    if (t == nullptr) return std::nullopt;
    auto r = ValueReader(*t, be).Rational(0);
    // Refusing denominators of zero or less keeps quotient() from dividing by zero.
    if (!r || r->second <= 0) return std::nullopt;
    return r;
  };
  auto integer = [&](uint16_t id) -> std::optional<int64_t> {
    const ExifTag* t = block.Find(id);
    if (t == nullptr) return std::nullopt;
    // Takes the first value only, which matters for tags such as the ISO speed that may hold
    // several.
    return ValueReader(*t, be).Int(0);
  };
  auto quotient = [](std::pair<int64_t, int64_t> r) {
    return static_cast<double>(r.first) / static_cast<double>(r.second);
  };

  // 28/10 becomes "f/2.8".
  if (auto r = rational(tag::kFNumber)) exif.FNumber = fmt::format("f/{:.1f}", quotient(*r));
  if (auto r = rational(tag::kExposureTime)) {
    if (std::string t = formatExposureTime(r->first, r->second); !t.empty()) {
      exif.ExposureTime = std::move(t);
    }
  }
  if (auto v = integer(tag::kISOSpeedRatings)) exif.ISO = *v;
  if (auto r = rational(tag::kFocalLength)) {
    exif.FocalLength = fmt::format("{:.1f} mm", quotient(*r));
  }
  if (auto v = integer(tag::kFocalLengthIn35mmFilm)) {
    exif.FocalLength35mm = fmt::format("{} mm相当", *v);
  }
  if (auto r = rational(tag::kExposureBiasValue)) {
    // The plus sign is always written: 1/3 becomes "+0.3 EV" and -1/3 "-0.3 EV".
    exif.ExposureBias = fmt::format("{:+.1f} EV", quotient(*r));
  }
  // Bit 0 alone says whether the flash fired; the higher bits describe its mode. 25 counts as
  // fired, 16 does not.
  if (auto v = integer(tag::kFlash)) exif.Flash = (*v & 1) != 0 ? "発光" : "発光なし";
  if (auto v = integer(tag::kOrientation)) {
    exif.Orientation = *v;
    exif.OrientationDesc = orientationDescription(*v);
  }

  const auto lat = gpsDegrees(block, tag::kGPSLatitude, tag::kGPSLatitudeRef, "S");
  const auto lon = gpsDegrees(block, tag::kGPSLongitude, tag::kGPSLongitudeRef, "W");
  // A position needs both coordinates; one alone leaves GPS unset.
  if (lat && lon && std::isfinite(*lat) && std::isfinite(*lon)) {
    GPSMetadata gps;
    gps.Latitude = *lat;
    gps.Longitude = *lon;
    gps.MapURL = fmt::format("https://www.google.com/maps?q={:.6f},{:.6f}", *lat, *lon);
    // The altitude is optional: without a usable one the position is still stored.
    if (const ExifTag* alt = block.Find(tag::kGPSAltitude, true)) {
      auto r = ValueReader(*alt, be).Rational(0);
      if (r && r->second > 0) gps.Altitude = fmt::format("{:.1f} m", quotient(*r));
    }
    exif.GPS = std::move(gps);
  }
}

}  // namespace vuzel
