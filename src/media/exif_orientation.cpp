#include "media/exif_orientation.h"

#include <zlib.h>

#include <cstring>

#include "media/codec.h"
#include "media/exif.h"

namespace vuzel {

namespace {

constexpr std::string_view kExifIntro("Exif\0\0", 6);
constexpr uint16_t kExifDirectoryTag = 0x8769;

// The first eXIf chunk before the image data, when its checksum holds.
std::optional<std::string> findPngExifBlock(ByteReader& r) {
  r.Seek(8);
  // Every chunk takes at least 12 bytes, so the walk ends with the file; the bound is a second
  // guard against a reader that never runs short.
  for (int n = 0; n < 1'000'000; ++n) {
    unsigned char head[8];
    if (!r.ReadFull(head, sizeof head)) return std::nullopt;
    const uint32_t length = LoadBE32(head);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IDAT" || type == "IEND") return std::nullopt;
    if (type != "eXIf") {
      r.Skip(uint64_t{length} + 4);
      continue;
    }
    if (length > kMaxExifBlockBytes) return std::nullopt;
    std::optional<std::string> chunk = r.ReadString(size_t{length} + 4);
    if (!chunk) return std::nullopt;
    uLong crc = crc32(0, head + 4, 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk->data()), uInt(length));
    if (LoadBE32(reinterpret_cast<const unsigned char*>(chunk->data()) + length) != crc) {
      return std::nullopt;
    }
    chunk->resize(length);
    return chunk;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindJpegExifBlock(ByteReader& r) {
  r.Seek(0);
  unsigned char soi[2];
  if (!r.ReadFull(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
  for (;;) {
    unsigned char m[2];
    if (!r.ReadFull(m, 2) || m[0] != 0xFF) return std::nullopt;
    while (m[1] == 0xFF) {
      if (!r.ReadFull(m + 1, 1)) return std::nullopt;
    }
    const unsigned char marker = m[1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    unsigned char len[2];
    if (!r.ReadFull(len, 2)) return std::nullopt;
    const uint16_t length = LoadBE16(len);
    if (length < 2) return std::nullopt;
    const size_t payload = length - 2u;
    if (marker == 0xE1 && payload > kExifIntro.size()) {
      std::optional<std::string> data = r.ReadString(payload);
      if (!data) return std::nullopt;
      if (std::string_view(*data).substr(0, kExifIntro.size()) == kExifIntro) {
        data->erase(0, kExifIntro.size());
        return data;
      }
      continue;  // an XMP or other APP1 segment
    }
    r.Skip(payload);
  }
}

std::optional<int> ExifBlockOrientation(std::string_view tiff) {
  if (tiff.size() < 8) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(tiff.data());
  bool be;
  if (std::memcmp(b, "II*\0", 4) == 0) {
    be = false;
  } else if (std::memcmp(b, "MM\0*", 4) == 0) {
    be = true;
  } else {
    return std::nullopt;
  }
  auto u16 = [&](uint64_t at) { return be ? LoadBE16(b + at) : LoadLE16(b + at); };
  auto u32 = [&](uint64_t at) { return be ? LoadBE32(b + at) : LoadLE32(b + at); };

  // The first directory and, once, the Exif directory its pointer names: two levels, never more,
  // walked with a fixed stack.
  struct Dir {
    uint64_t entries = 0;  // offset of the first entry
    uint32_t count = 0;
    uint32_t next = 0;  // index of the entry to read next
  } dirs[2];
  auto open = [&](uint64_t offset, Dir& d) {
    if (offset > tiff.size() - 2) return false;
    d = Dir{offset + 2, u16(offset), 0};
    return true;
  };
  if (!open(u32(4), dirs[0])) return std::nullopt;
  int depth = 0;
  bool exifSeen = false;
  while (depth >= 0) {
    Dir& d = dirs[depth];
    const uint64_t e = d.entries + uint64_t{d.next} * 12;
    if (d.next == d.count || e + 12 > tiff.size()) {
      --depth;
      continue;
    }
    ++d.next;
    const uint16_t tag = u16(e);
    if (tag == exif_tag::kOrientation) {
      // The first Orientation met decides, usable or not.
      if (u16(e + 2) != 3 || u32(e + 4) != 1) return std::nullopt;
      const int v = u16(e + 8);
      if (v < 1 || v > 8) return std::nullopt;
      return v;
    }
    if (tag == kExifDirectoryTag && depth == 0 && !exifSeen) {
      exifSeen = true;
      if (open(u32(e + 8), dirs[1])) depth = 1;
    }
  }
  return std::nullopt;
}

std::optional<int> FindOrientation(ByteReader& r) {
  unsigned char head[12];
  r.Seek(0);
  const size_t n = r.Read(head, sizeof head);
  std::optional<std::string> block;
  switch (SniffImageFormat(std::string_view(reinterpret_cast<const char*>(head), n))) {
    case ImageFormat::kJpeg:
      block = FindJpegExifBlock(r);
      break;
    case ImageFormat::kPng:
      block = findPngExifBlock(r);
      break;
    default:
      // WebP's EXIF chunk is not applied by the browser, and GIF has no EXIF.
      break;
  }
  r.Seek(0);
  if (!block) return std::nullopt;
  return ExifBlockOrientation(*block);
}

int ReadOrientation(ByteReader& r) { return FindOrientation(r).value_or(1); }

int ReadOrientation(std::string_view fileBytes) {
  MemoryReader r(fileBytes);
  return ReadOrientation(r);
}

}  // namespace vuzel
