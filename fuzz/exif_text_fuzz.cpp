// The EXIF text rules, the user comment decoding and labelled JSON tags, then the generation-text
// parsers on what they give. The first byte chooses the byte order and the tag type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/ai_params.h"
#include "media/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool bigEndian = (data[0] & 1) != 0;
  const uint16_t type = (data[0] & 2) != 0 ? 2 : 7;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const vuzel::ExifTag tag{type, static_cast<uint32_t>(bytes.size()), bytes};
  const std::string comment = vuzel::extractUserComment(tag, bigEndian);
  (void)vuzel::cleanExifString(vuzel::exifTagText(bytes));
  (void)vuzel::decodeUTF16Comment(bytes, bigEndian);

  vuzel::AIMetadata ai;
  vuzel::parseGenerationText(comment, ai);
  vuzel::parseGenerationText(bytes, ai, true);
  if ((data[0] & 4) != 0) vuzel::parseXMPForAI(bytes, ai);
  if ((data[0] & 8) != 0) vuzel::parseComfyUIPrompt(bytes, ai);
  if (auto labeled = vuzel::labeledJSONTag(tag)) vuzel::parseComfyUIPrompt(labeled->JSON, ai);
  return 0;
}
