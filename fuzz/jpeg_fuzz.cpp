// JPEG segment walk (header and EXIF segment) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vuzel::MemoryReader r(bytes);
  vuzel::ImageMetadataResult result;
  if (auto header = vuzel::readImageHeader(r)) result.Basic.Width = header->Width;
  vuzel::parseJPEGMetadata(r, result);
  (void)vuzel::ImageMetadataJSON(result);
  return 0;
}
