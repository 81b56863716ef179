// The JPEG EXIF path (the APP1 "Exif" segment), and what every container does with a decoded
// EXIF block.
#include <cstring>

#include "base/strings.h"
#include "media/metadata.h"
#include "media/png_chunks.h"

namespace vuzel {

namespace {

constexpr std::string_view kExifIntro("Exif\0\0", 6);

// The TIFF block of the first APP1 segment that carries one, looking only at the segments before
// the image data.
std::optional<std::string> findJPEGExifSegment(ByteReader& r) {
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

}  // namespace

bool applyExifBlock(std::string_view tiff, ImageMetadataResult& result, bool readUserComment) {
  Result<ExifBlock> block = decodeExifBlock(tiff);
  if (!block.ok()) return false;
  populateExifData(*block, result.Exif);
  if (!readUserComment) return true;
  if (const ExifTag* comment = block->Find(exif_tag::kUserComment)) {
    const std::string text = extractUserComment(*comment, block->BigEndian);
    if (!text.empty()) parseGenerationText(text, result.AI);
  }
  // ComfyUI's JPEG and WebP save nodes keep the prompt graph and the workflow as labelled text
  // tags; they are read as the PNG text entries of the same names are.
  for (uint16_t id : {exif_tag::kMake, exif_tag::kModel, exif_tag::kImageDescription}) {
    const ExifTag* t = block->Find(id);
    if (t == nullptr) continue;
    const std::optional<LabeledJSON> labeled = labeledJSONTag(*t);
    if (!labeled) continue;
    const std::string key = ToLowerASCII(labeled->Label);
    if (key == "prompt" || key == "workflow") {
      handlePNGTextChunk(labeled->Label, labeled->JSON, result);
    }
  }
  return true;
}

void parseJPEGMetadata(ByteReader& r, ImageMetadataResult& result) {
  std::optional<std::string> tiff = findJPEGExifSegment(r);
  if (tiff) applyExifBlock(*tiff, result, true);
}

}  // namespace vuzel
