/*
 * Finds an image's format and pixel size from its leading bytes, without decoding any pixels.
 * readImageHeader sniffs the first 12 bytes, rewinds the reader and hands it to one format's
 * parser, which checks the structure it depends on before taking the size. Input that is cut short
 * or malformed there gives nullopt, with no reason attached. The parsers see only a ByteReader, so
 * an open descriptor and a block of memory go through the same code.
 */
#include "media/image_header.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "media/codec.h"

namespace vuzel {

// All or nothing: a short read discards what was read. The n bytes are allocated before reading
// starts, so a length taken from a file needs a bound first.
std::optional<std::string> ByteReader::ReadString(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && !ReadFull(out.data(), n)) return std::nullopt;
  return out;
}

// Loops because pread may return less than asked. An error ends the loop like end of file, so the
// caller sees only a short count. pread leaves the descriptor's own offset alone; pos_ is the
// position that counts.
size_t FdReader::Read(void* buf, size_t n) {
  size_t done = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (done < n && pos_ < size_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, size_ - pos_));
    const ssize_t got = ::pread(fd_, p + done, want, static_cast<off_t>(pos_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    pos_ += static_cast<uint64_t>(got);
  }
  return done;
}

size_t MemoryReader::Read(void* buf, size_t n) {
  // Without this check, a position past the end would make the subtraction below wrap to a huge
  // count.
  if (pos_ >= data_.size()) return 0;
  const size_t got = std::min<size_t>(n, data_.size() - static_cast<size_t>(pos_));
  std::memcpy(buf, data_.data() + pos_, got);
  pos_ += got;
  return got;
}

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int64_t kMaxDimension = std::numeric_limits<int32_t>::max();

std::optional<ImageHeader> pngHeader(ByteReader& r) {
  unsigned char b[24];
  if (!r.ReadFull(b, sizeof b)) return std::nullopt;
  if (LoadBE32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) return std::nullopt;
  const int64_t w = LoadBE32(b + 16);
  const int64_t h = LoadBE32(b + 20);
  // The 32-bit fields were widened to int64_t, so a value above the limit is still positive here
  // and is refused.
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension) return std::nullopt;
  return ImageHeader{"png", w, h};
}

bool isStartOfFrame(unsigned char marker) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageHeader> jpegHeader(ByteReader& r) {
  r.Seek(2);
  for (;;) {
    unsigned char m[2];
    if (!r.ReadFull(m, 2) || m[0] != 0xFF) return std::nullopt;
    while (m[1] == 0xFF) {  // fill bytes before the marker code
      if (!r.ReadFull(m + 1, 1)) return std::nullopt;
    }
    const unsigned char marker = m[1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame
    unsigned char len[2];
    if (!r.ReadFull(len, 2)) return std::nullopt;
    const uint16_t length = LoadBE16(len);
    if (length < 2) return std::nullopt;
    if (isStartOfFrame(marker)) {
      unsigned char sof[5];  // precision, height, width
      // The segment length counts its own two bytes, so a usable frame header declares at least 7.
      if (length < 2 + sizeof sof || !r.ReadFull(sof, sizeof sof)) return std::nullopt;
      // The frame header stores height before width.
      return ImageHeader{"jpeg", LoadBE16(sof + 3), LoadBE16(sof + 1)};
    }
    r.Skip(length - 2);
  }
}

std::optional<ImageHeader> gifHeader(ByteReader& r) {
  unsigned char b[13];
  if (!r.ReadFull(b, sizeof b)) return std::nullopt;
  if (std::memcmp(b, "GIF87a", 6) != 0 && std::memcmp(b, "GIF89a", 6) != 0) return std::nullopt;
  // A global colour table announced by the screen descriptor must be present in full.
  if ((b[10] & 0x80) != 0) {
    // Three bytes per entry, 2^(field + 1) entries: a field of 7 gives 3 << 8 = 768 bytes, so the
    // file needs at least 781.
    const uint64_t table = 3u << ((b[10] & 0x07) + 1);
    if (r.Size() < sizeof b + table) return std::nullopt;
  }
  return ImageHeader{"gif", LoadLE16(b + 6), LoadLE16(b + 8)};
}

std::optional<ImageHeader> webpHeader(ByteReader& r) {
  unsigned char b[30] = {};  // RIFF header, first chunk header, and up to 10 bytes of its data
  // A short read is allowed, since a small file can end before 30 bytes; each branch checks `have`
  // for what it needs.
  const size_t n = r.Read(b, sizeof b);
  if (n < 20 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0) {
    return std::nullopt;
  }
  const unsigned char* tag = b + 12;
  const uint32_t chunkSize = LoadLE32(b + 16);
  const unsigned char* d = b + 20;
  const size_t have = n - 20;
  if (std::memcmp(tag, "VP8 ", 4) == 0) {
    // Frame tag (3 bytes, bit 0 clear on a key frame), start code 9D 01 2A, 14-bit sizes.
    if (chunkSize < 10 || have < 10 || (d[0] & 1) != 0) return std::nullopt;
    if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return std::nullopt;
    return ImageHeader{"webp", LoadLE16(d + 6) & 0x3FFF, LoadLE16(d + 8) & 0x3FFF};
  }
  if (std::memcmp(tag, "VP8L", 4) == 0) {
    if (chunkSize < 5 || have < 5 || d[0] != 0x2F) return std::nullopt;
    const uint32_t bits = LoadLE32(d + 1);
    if ((bits >> 29) != 0) return std::nullopt;  // version must be 0
    // Both sizes are stored minus one in 14 bits, width lowest: a stored 99 means 100.
    return ImageHeader{"webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (std::memcmp(tag, "VP8X", 4) == 0) {
    if (chunkSize < 10 || have < 10) return std::nullopt;
    // 24-bit little-endian, also minus one: bytes 7F 07 00 are 1919, so the width is 1920.
    const int64_t w = (d[4] | (d[5] << 8) | (d[6] << 16)) + 1;
    const int64_t h = (d[7] | (d[8] << 8) | (d[9] << 16)) + 1;
    return ImageHeader{"webp", w, h};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> readImageHeader(ByteReader& r) {
  unsigned char magic[12];
  r.Seek(0);
  const size_t n = r.Read(magic, sizeof magic);
  r.Seek(0);
  switch (SniffImageFormat(std::string_view(reinterpret_cast<const char*>(magic), n))) {
    case ImageFormat::kPng:
      return pngHeader(r);
    case ImageFormat::kJpeg:
      return jpegHeader(r);
    case ImageFormat::kGif:
      return gifHeader(r);
    case ImageFormat::kWebP:
      return webpHeader(r);
    case ImageFormat::kUnknown:
      break;
  }
  return std::nullopt;
}

}  // namespace vuzel
