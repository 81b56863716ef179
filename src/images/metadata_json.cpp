/*
 * Turns one image's metadata into a single JSON object holding the sections "basic", "exif" and
 * "ai", in that order. One JsonWriter is passed by reference through the three section writers, so
 * each call goes on where the last one stopped: a key has to come right before the section that is
 * its value, and a section must close its own object. The basic facts are written in full, while
 * EXIF and AI members mostly drop out when empty or zero.
 */
#include "images/metadata.h"
#include "util/json_writer.h"

namespace vuzel {

namespace {

// Members left out of the answer when empty.
void optionalMember(JsonWriter& j, std::string_view key, const std::string& value) {
  if (!value.empty()) j.Member(key, value);
}
// Zero counts as absent, so in the output a number that is really 0 cannot be told from a missing
// one.
void optionalMember(JsonWriter& j, std::string_view key, int64_t value) {
  if (value != 0) j.Member(key, value);
}

void writeBasic(JsonWriter& j, const BasicMetadata& b) {
  j.BeginObject()
      .Member("file_name", b.FileName)
      .Member("rel_path", b.RelPath)
      .Member("file_size", b.FileSize)
      .Member("file_size_str", b.FileSizeStr)
      .Member("format", b.Format)
      .Member("width", b.Width)
      .Member("height", b.Height)
      .Member("mod_time", b.ModTime)
      .EndObject();
}

void writeExif(JsonWriter& j, const ExifMetadata& e) {
  // Written even when false, so a reader can rely on the flag being there when the other members
  // are left out.
  j.BeginObject().Member("has_exif", e.HasExif);
  optionalMember(j, "date_time_original", e.DateTimeOriginal);
  optionalMember(j, "make", e.Make);
  optionalMember(j, "model", e.Model);
  optionalMember(j, "lens_model", e.LensModel);
  optionalMember(j, "focal_length", e.FocalLength);
  optionalMember(j, "focal_length_35mm", e.FocalLength35mm);
  optionalMember(j, "f_number", e.FNumber);
  optionalMember(j, "exposure_time", e.ExposureTime);
  optionalMember(j, "iso", e.ISO);
  optionalMember(j, "exposure_bias", e.ExposureBias);
  optionalMember(j, "flash", e.Flash);
  optionalMember(j, "orientation", e.Orientation);
  optionalMember(j, "orientation_desc", e.OrientationDesc);
  optionalMember(j, "software", e.Software);
  if (e.GPS) {
    // Latitude and longitude bypass optionalMember because 0 is a real coordinate: a place on the
    // equator still shows its latitude.
    j.Key("gps")
        .BeginObject()
        .Member("latitude", e.GPS->Latitude)
        .Member("longitude", e.GPS->Longitude);
    optionalMember(j, "altitude", e.GPS->Altitude);
    j.Member("map_url", e.GPS->MapURL).EndObject();
  }
  j.EndObject();
}

void writeAI(JsonWriter& j, const AIMetadata& a) {
  j.BeginObject().Member("has_ai_metadata", a.HasAIMetadata);
  optionalMember(j, "prompt", a.Prompt);
  optionalMember(j, "negative_prompt", a.NegativePrompt);
  optionalMember(j, "parameters", a.Parameters);
  optionalMember(j, "model", a.Model);
  optionalMember(j, "model_hash", a.ModelHash);
  optionalMember(j, "seed", a.Seed);
  optionalMember(j, "steps", a.Steps);
  optionalMember(j, "sampler", a.Sampler);
  optionalMember(j, "cfg_scale", a.CFGScale);
  optionalMember(j, "size", a.Size);
  optionalMember(j, "workflow", a.Workflow);
  if (!a.RawText.empty()) {
    j.Key("raw_text").BeginObject();
    for (const auto& [key, value] : a.RawText) j.Member(key, value);  // std::map: sorted keys
    j.EndObject();
  }
  j.EndObject();
}

}  // namespace

std::string ImageMetadataJSON(const ImageMetadataResult& result) {
  JsonWriter j;
  j.BeginObject().Key("basic");
  writeBasic(j, result.Basic);
  j.Key("exif");
  writeExif(j, result.Exif);
  j.Key("ai");
  writeAI(j, result.AI);
  j.EndObject();
  // Finish takes the writer as an rvalue, so j must not be used after this.
  return std::move(j).Finish();
}

}  // namespace vuzel
