// The JPEG EXIF path (the APP1 "Exif" segment), and what every container does with a decoded
// EXIF block and with the orientation.
#include <cstring>

#include "base/strings.h"
#include "media/exif_orientation.h"
#include "media/metadata.h"
#include "media/png_chunks.h"

namespace vuzel {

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

void applyShownOrientation(ByteReader& r, ExifMetadata& exif) {
  const std::optional<int> orientation = FindOrientation(r);
  exif.Orientation = orientation.value_or(0);
  exif.OrientationDesc = orientation ? orientationDescription(*orientation) : std::string();
}

void parseJPEGMetadata(ByteReader& r, ImageMetadataResult& result) {
  std::optional<std::string> tiff = FindJpegExifBlock(r);
  if (tiff) applyExifBlock(*tiff, result, true);
  applyShownOrientation(r, result.Exif);
}

}  // namespace vuzel
