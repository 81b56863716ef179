// The WebP RIFF chunk walk for metadata: EXIF and XMP chunks.
#include <cstring>

#include "media/metadata.h"

namespace vuzel {

namespace {

constexpr std::string_view kExifIntro("Exif\0\0", 6);
// Bounds the walk by count, so a file made of tiny chunks ends it after a million headers.
constexpr size_t kMaxChunks = 1'000'000;

void walkWebPChunks(ByteReader& r, ImageMetadataResult& result) {
  r.Seek(0);
  unsigned char head[12];
  if (!r.ReadFull(head, sizeof head)) return;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return;
  ReadBudget budget;
  for (size_t n = 0; n < kMaxChunks; ++n) {
    unsigned char chunk[8];
    if (!r.ReadFull(chunk, sizeof chunk)) return;
    const uint32_t size = LoadLE32(chunk + 4);
    // RIFF pads odd chunks to an even length without counting the pad byte: size 5 takes 6 bytes.
    // The sum is 64-bit because 0xFFFFFFFF + 1 would wrap to 0 in 32 bits.
    const uint64_t padded = uint64_t{size} + (size & 1);
    const bool exif = std::memcmp(chunk, "EXIF", 4) == 0;
    const bool xmp = std::memcmp(chunk, "XMP ", 4) == 0;
    // A metadata chunk the budget refuses is skipped like a foreign one, so the walk still reaches
    // later chunks. The extra 6 bytes leave room for the intro stripped below.
    if (!(exif || xmp) || !budget.Take(size, exif ? kMaxExifBlockBytes + 6 : kMaxChunkBytes)) {
      r.Skip(padded);
      continue;
    }
    std::optional<std::string> data = r.ReadString(size);
    if (!data) return;
    r.Skip(padded - size);

    if (exif) {
      std::string_view tiff = *data;
      if (tiff.size() > kExifIntro.size() && tiff.substr(0, kExifIntro.size()) == kExifIntro) {
        tiff.remove_prefix(kExifIntro.size());
      }
      applyExifBlock(tiff, result, true);
    } else {
      result.AI.RawText["XMP"] = *data;
      parseXMPForAI(*data, result.AI);
    }
  }
}

}  // namespace

void parseWebPMetadata(ByteReader& r, ImageMetadataResult& result) {
  walkWebPChunks(r, result);
  // Must follow the walk, which fills result.Exif.
  applyShownOrientation(r, result.Exif);
}

}  // namespace vuzel
