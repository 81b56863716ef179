// The image decoders (by content) on arbitrary bytes, the GIF and PNG encoders on what decodes,
// and the data-URL reader of saved images.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/codec.h"
#include "media/data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vuzel::Result<vuzel::Image> img = vuzel::DecodeImage(bytes);
  // Small images only: encoding a large one teaches the fuzzer nothing new.
  if (img.ok() && int64_t(img->Width()) * img->Height() <= 4096) {
    vuzel::StringSink sink;
    (void)vuzel::EncodeGIF(sink, *img);
    (void)vuzel::EncodePNG(sink, *img);
  }
  (void)vuzel::DecodeDataURL(bytes);
  return 0;
}
