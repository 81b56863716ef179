// EXIF camera data: a decoded EXIF block as raw tags, the members of the metadata answer taken
// from it, and the text rules of EXIF text tags and the user comment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/record_fields.h"

namespace vuzel {

struct GPSMetadata {
  double Latitude = 0;
  double Longitude = 0;
  std::string Altitude;
  std::string MapURL;

  static constexpr std::string_view kRecordName = "GPSMetadata";
  static constexpr auto Fields() {
    return std::tuple(Field("Latitude", "latitude", &GPSMetadata::Latitude),
                      Field("Longitude", "longitude", &GPSMetadata::Longitude),
                      Field("Altitude", "altitude", &GPSMetadata::Altitude, Omit::kEmpty),
                      Field("MapURL", "map_url", &GPSMetadata::MapURL));
  }
};

// The `exif` member of the metadata answer.
struct ExifMetadata {
  bool HasExif = false;
  std::string DateTimeOriginal;
  std::string Make;
  std::string Model;
  std::string LensModel;
  std::string FocalLength;
  std::string FocalLength35mm;
  std::string FNumber;
  std::string ExposureTime;
  int64_t ISO = 0;
  std::string ExposureBias;
  std::string Flash;
  int64_t Orientation = 0;
  std::string OrientationDesc;
  std::string Software;
  std::optional<GPSMetadata> GPS;

  static constexpr std::string_view kRecordName = "ExifMetadata";
  static constexpr auto Fields() {
    using E = ExifMetadata;
    return std::tuple(
        Field("HasExif", "has_exif", &E::HasExif),
        Field("DateTimeOriginal", "date_time_original", &E::DateTimeOriginal, Omit::kEmpty),
        Field("Make", "make", &E::Make, Omit::kEmpty),
        Field("Model", "model", &E::Model, Omit::kEmpty),
        Field("LensModel", "lens_model", &E::LensModel, Omit::kEmpty),
        Field("FocalLength", "focal_length", &E::FocalLength, Omit::kEmpty),
        Field("FocalLength35mm", "focal_length_35mm", &E::FocalLength35mm, Omit::kEmpty),
        Field("FNumber", "f_number", &E::FNumber, Omit::kEmpty),
        Field("ExposureTime", "exposure_time", &E::ExposureTime, Omit::kEmpty),
        Field("ISO", "iso", &E::ISO, Omit::kEmpty),
        Field("ExposureBias", "exposure_bias", &E::ExposureBias, Omit::kEmpty),
        Field("Flash", "flash", &E::Flash, Omit::kEmpty),
        Field("Orientation", "orientation", &E::Orientation, Omit::kEmpty),
        Field("OrientationDesc", "orientation_desc", &E::OrientationDesc, Omit::kEmpty),
        Field("Software", "software", &E::Software, Omit::kEmpty),
        Field("GPS", "gps", &E::GPS, Omit::kAbsent));
  }
};

// TIFF field types as they appear in the block.
enum class ExifType : uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
};

enum class ExifIfd : uint8_t { Image, Photo, GPS };

// One tag with its raw value bytes, still in the block's byte order.
struct ExifTag {
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::string Data;
};

struct ExifBlock {
  bool BigEndian = false;
  std::map<std::pair<ExifIfd, uint16_t>, ExifTag> Tags;

  // The tag by id, from the Exif IFD before the main IFD (the later directory wins, as readers
  // that load both by name do); GPS tags only from the GPS IFD.
  const ExifTag* Find(uint16_t id, bool gps = false) const;
};

// EXIF blocks larger than this are passed over (a JPEG's is at most 64 KiB).
inline constexpr size_t kMaxExifBlockBytes = 4u << 20;

// Decodes a raw TIFF-form EXIF block (starting with "II*\0" or "MM\0*") with Exiv2, its log output
// muted. Fails when Exiv2 rejects the block, or when its directories would make Exiv2 hold far
// more memory than the block's size.
Result<ExifBlock> decodeExifBlock(std::string_view tiff);

// Fills the members found in the block; members whose tag is missing, of another type or empty
// stay as they are. Sets HasExif.
void populateExifData(const ExifBlock& block, ExifMetadata& exif);

// The EXIF reader's text form of a text or undefined tag: its printable bytes between double
// quotes, or "" when what is kept is not valid UTF-8.
std::string exifTagText(std::string_view bytes);
// Trims white space, then double quotes, then zero bytes, then white space.
std::string cleanExifString(std::string_view s);
// The user comment as text, decoded by its character-code prefix (ASCII, UNICODE as UTF-16,
// undefined as UTF-8), markers removed and trimmed.
std::string extractUserComment(const ExifTag& tag, bool bigEndian);
// UTF-16 to UTF-8 in the order its byte order mark names, else in the order that makes the zero
// bytes of most of its ASCII characters high bytes, else in the block's order. Zero code units and
// controls other than tab and line ends are dropped.
std::string decodeUTF16Comment(std::string_view bytes, bool bigEndian);
// A generator's JSON object that a text tag keeps behind a label: ComfyUI's JPEG and WebP save
// nodes write "Prompt: {graph}" and "Workflow: {workflow}" (or "prompt:{...}") into Make, Model
// or ImageDescription. nullopt for any other tag value.
struct LabeledJSON {
  std::string_view Label;
  std::string_view JSON;
};
std::optional<LabeledJSON> labeledJSONTag(const ExifTag& tag);
std::string orientationDescription(int64_t value);
// "1/250s", "1/333s", "2.5s"; empty for a numerator that is zero or negative.
std::string formatExposureTime(int64_t num, int64_t den);

// The tag ids read here.
namespace exif_tag {
inline constexpr uint16_t kImageDescription = 0x010E;
inline constexpr uint16_t kMake = 0x010F;
inline constexpr uint16_t kModel = 0x0110;
inline constexpr uint16_t kOrientation = 0x0112;
inline constexpr uint16_t kSoftware = 0x0131;
inline constexpr uint16_t kDateTime = 0x0132;
inline constexpr uint16_t kExposureTime = 0x829A;
inline constexpr uint16_t kFNumber = 0x829D;
inline constexpr uint16_t kISOSpeedRatings = 0x8827;
inline constexpr uint16_t kDateTimeOriginal = 0x9003;
inline constexpr uint16_t kExposureBiasValue = 0x9204;
inline constexpr uint16_t kFlash = 0x9209;
inline constexpr uint16_t kFocalLength = 0x920A;
inline constexpr uint16_t kUserComment = 0x9286;
inline constexpr uint16_t kFocalLengthIn35mmFilm = 0xA405;
inline constexpr uint16_t kLensModel = 0xA434;
inline constexpr uint16_t kGPSLatitudeRef = 0x0001;
inline constexpr uint16_t kGPSLatitude = 0x0002;
inline constexpr uint16_t kGPSLongitudeRef = 0x0003;
inline constexpr uint16_t kGPSLongitude = 0x0004;
inline constexpr uint16_t kGPSAltitude = 0x0006;
}  // namespace exif_tag

}  // namespace vuzel
