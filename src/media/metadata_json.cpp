#include "base/json_writer.h"
#include "base/record_fields.h"
#include "media/metadata.h"

namespace vuzel {

// The records' field tables (metadata.h, exif.h, ai_params.h) give the keys, their order and
// which ones an image without them leaves out.
std::string ImageMetadataJSON(const ImageMetadataResult& result) {
  JsonWriter j;
  WriteJson(j, result);
  return std::move(j).Finish();
}

}  // namespace vuzel
