#include "base/json_writer.h"
#include "media/metadata.h"

namespace vuzel {

namespace {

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
  j.BeginObject().Member("has_exif", e.HasExif);
  j.MemberIfSet("date_time_original", e.DateTimeOriginal);
  j.MemberIfSet("make", e.Make);
  j.MemberIfSet("model", e.Model);
  j.MemberIfSet("lens_model", e.LensModel);
  j.MemberIfSet("focal_length", e.FocalLength);
  j.MemberIfSet("focal_length_35mm", e.FocalLength35mm);
  j.MemberIfSet("f_number", e.FNumber);
  j.MemberIfSet("exposure_time", e.ExposureTime);
  j.MemberIfSet("iso", e.ISO);
  j.MemberIfSet("exposure_bias", e.ExposureBias);
  j.MemberIfSet("flash", e.Flash);
  j.MemberIfSet("orientation", e.Orientation);
  j.MemberIfSet("orientation_desc", e.OrientationDesc);
  j.MemberIfSet("software", e.Software);
  if (e.GPS) {
    j.Key("gps")
        .BeginObject()
        .Member("latitude", e.GPS->Latitude)
        .Member("longitude", e.GPS->Longitude);
    j.MemberIfSet("altitude", e.GPS->Altitude);
    j.Member("map_url", e.GPS->MapURL).EndObject();
  }
  j.EndObject();
}

void writeAI(JsonWriter& j, const AIMetadata& a) {
  j.BeginObject().Member("has_ai_metadata", a.HasAIMetadata);
  j.MemberIfSet("prompt", a.Prompt);
  j.MemberIfSet("negative_prompt", a.NegativePrompt);
  j.MemberIfSet("parameters", a.Parameters);
  j.MemberIfSet("model", a.Model);
  j.MemberIfSet("model_hash", a.ModelHash);
  j.MemberIfSet("seed", a.Seed);
  j.MemberIfSet("steps", a.Steps);
  j.MemberIfSet("sampler", a.Sampler);
  j.MemberIfSet("cfg_scale", a.CFGScale);
  j.MemberIfSet("size", a.Size);
  j.MemberIfSet("workflow", a.Workflow);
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
  return std::move(j).Finish();
}

}  // namespace vuzel
