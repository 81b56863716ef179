// The metadata answer of one image: file facts, EXIF camera data and AI generation parameters,
// gathered by reading only the image's header and its metadata containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/record_fields.h"
#include "media/ai_params.h"
#include "media/exif.h"
#include "media/image_header.h"

namespace vuzel {

struct BasicMetadata {
  std::string FileName;
  std::string RelPath;
  int64_t FileSize = 0;
  std::string FileSizeStr;
  std::string Format;  // lower-case extension without the dot
  int64_t Width = 0;
  int64_t Height = 0;
  std::string ModTime;  // local "2024/03/05 14:07:09"

  static constexpr std::string_view kRecordName = "BasicMetadata";
  static constexpr auto Fields() {
    using B = BasicMetadata;
    return std::tuple(
        Field("FileName", "file_name", &B::FileName), Field("RelPath", "rel_path", &B::RelPath),
        Field("FileSize", "file_size", &B::FileSize),
        Field("FileSizeStr", "file_size_str", &B::FileSizeStr),
        Field("Format", "format", &B::Format), Field("Width", "width", &B::Width),
        Field("Height", "height", &B::Height), Field("ModTime", "mod_time", &B::ModTime));
  }
};

struct ImageMetadataResult {
  BasicMetadata Basic;
  ExifMetadata Exif;
  AIMetadata AI;

  static constexpr std::string_view kRecordName = "ImageMetadataResult";
  static constexpr auto Fields() {
    using M = ImageMetadataResult;
    return std::tuple(Field("Basic", "basic", &M::Basic), Field("Exif", "exif", &M::Exif),
                      Field("AI", "ai", &M::AI));
  }
};

// Bounds that keep a damaged or hostile file from exhausting memory. Chunks larger than
// kMaxChunkBytes are skipped unread; inflated text beyond kMaxInflatedBytes makes the entry be
// passed over; once kMaxBytesPerFile have been held for one file, further entries are skipped.
inline constexpr size_t kMaxChunkBytes = 16u << 20;
inline constexpr size_t kMaxInflatedBytes = 16u << 20;
inline constexpr size_t kMaxBytesPerFile = 64u << 20;

// What one walk may still read into memory.
class ReadBudget {
 public:
  // True (and the bytes counted) when n more bytes fit both the per-chunk and per-file bounds.
  bool Take(uint64_t n, uint64_t perItem) {
    if (n > perItem || n > left_) return false;
    left_ -= n;
    return true;
  }

 private:
  uint64_t left_ = kMaxBytesPerFile;
};

// The container readers. Each starts at the reader's position 0 and passes over what it cannot
// read: a wrong signature, a short read, a damaged stream or a block the EXIF reader rejects.
void parsePNGMetadata(ByteReader& r, ImageMetadataResult& result);
void parseWebPMetadata(ByteReader& r, ImageMetadataResult& result);
void parseJPEGMetadata(ByteReader& r, ImageMetadataResult& result);

// Sets the orientation members to the orientation the file is shown with (FindOrientation's rule,
// the one thumbnails and edits turn the pixels by), or clears them when it has none: the EXIF
// block may hold an Orientation that the browser does not apply.
void applyShownOrientation(ByteReader& r, ExifMetadata& exif);

// Fills the EXIF members from a raw TIFF block and, when asked, reads the generation texts it
// carries (the user comment, a ComfyUI graph and workflow in labelled text tags). False when the
// block does not decode.
bool applyExifBlock(std::string_view tiff, ImageMetadataResult& result, bool readUserComment);

// The answer as the JSON object {"basic": ..., "exif": ..., "ai": ...} with a trailing line end.
std::string ImageMetadataJSON(const ImageMetadataResult& result);

}  // namespace vuzel
