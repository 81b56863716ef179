// Image dimensions from the header alone (PNG, JPEG, GIF, WebP, recognised by content), and the
// seekable byte source that the header read and the metadata walkers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuzel {

// A readable, seekable byte source. Reads past the end are short, never errors, so a truncated
// file and an I/O failure end a walk the same way.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to n bytes at the current position and advances past them; returns the count.
  virtual size_t Read(void* buf, size_t n) = 0;
  // Total size in bytes.
  virtual uint64_t Size() const = 0;

  uint64_t Tell() const { return pos_; }
  // Moves the position; positions beyond the end are allowed and make the next read short.
  void Seek(uint64_t pos) { pos_ = pos; }
  // Skips n bytes without reading them (saturating, so a 4 GiB length cannot wrap around).
  void Skip(uint64_t n) { pos_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n; }
  // Reads exactly n bytes; false on a short read.
  bool ReadFull(void* buf, size_t n) { return Read(buf, n) == n; }
  // Reads exactly n bytes into a string; nullopt on a short read. The size must already have been
  // checked against a limit by the caller.
  std::optional<std::string> ReadString(size_t n);

 protected:
  uint64_t pos_ = 0;
};

// Reads an open file descriptor with pread, so only the bytes asked for are read (no read-ahead
// buffer pulls in pixel data around a chunk header). Does not own the descriptor.
class FdReader : public ByteReader {
 public:
  FdReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  size_t Read(void* buf, size_t n) override;
  uint64_t Size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

// Reads a memory buffer (tests and fuzzing).
class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::string_view data) : data_(data) {}
  size_t Read(void* buf, size_t n) override;
  uint64_t Size() const override { return data_.size(); }

 private:
  std::string_view data_;
};

struct ImageHeader {
  std::string Format;  // "png", "jpeg", "gif" or "webp"
  int64_t Width = 0;
  int64_t Height = 0;
};

// Recognises the format by its leading bytes and reads the dimensions from the header, reading
// only the header. Starts at the reader's position 0; nullopt when the format is unknown or the
// header is damaged.
std::optional<ImageHeader> readImageHeader(ByteReader& r);

// Big- and little-endian field readers over raw bytes.
inline uint32_t LoadBE32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t LoadLE32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint16_t LoadBE16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint16_t LoadLE16(const unsigned char* p) {
  return static_cast<uint16_t>((p[1] << 8) | p[0]);
}

}  // namespace vuzel
