// JSON forms of the configuration records: the layout of config.json and of the records that
// pages and answers carry.
#include "config/config.h"

namespace vuzel {

namespace {

void OmitEmpty(JsonWriter& w, std::string_view key, std::string_view v) {
  if (!v.empty()) w.Member(key, v);
}
void OmitEmpty(JsonWriter& w, std::string_view key, bool v) {
  if (v) w.Member(key, v);
}
void OmitEmpty(JsonWriter& w, std::string_view key, int64_t v) {
  if (v != 0) w.Key(key).Int(v);
}
void OmitEmpty(JsonWriter& w, std::string_view key, int v) {
  if (v != 0) w.Key(key).Int(v);
}
void OmitEmpty(JsonWriter& w, std::string_view key, double v) {
  if (v != 0) w.Key(key).Double(v);
}
void OmitEmpty(JsonWriter& w, std::string_view key, const std::vector<std::string>& v) {
  if (!v.empty()) w.Key(key).StringArray(v);
}
template <typename T>
void OmitEmpty(JsonWriter& w, std::string_view key, const std::vector<T>& v) {
  if (v.empty()) return;
  w.Key(key);
  WriteJson(w, v);
}
template <typename T>
void OmitEmpty(JsonWriter& w, std::string_view key, const std::optional<std::vector<T>>& v) {
  if (v) OmitEmpty(w, key, *v);
}
// An optional record is left out only when absent; a present empty record is written.
template <typename T>
void OmitAbsent(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
  if (!v) return;
  w.Key(key);
  WriteJson(w, *v);
}
template <typename T>
void Always(JsonWriter& w, std::string_view key, const T& v) {
  w.Key(key);
  WriteJson(w, v);
}

// Readers for record-typed fields.
template <typename T>
json::FieldReader BindRecord(T& out) {
  return [&out](const json::Value& v) { return ReadJson(v, out); };
}
template <typename T>
json::FieldReader BindOptionalRecord(std::optional<T>& out) {
  return json::BindOptional<T>(out, [](const json::Value& v, T& t) { return ReadJson(v, t); });
}
template <typename T>
json::FieldReader BindRecordList(std::vector<T>& out) {
  return json::BindList<T>(out, [](const json::Value& v, T& t) { return ReadJson(v, t); });
}
// null makes the list absent; an array (even an empty one) makes it present.
template <typename T>
json::FieldReader BindOptionalRecordList(std::optional<std::vector<T>>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    std::vector<T> items;
    if (Status s = BindRecordList(items)(v); !s) return s;
    out = std::move(items);
    return Ok();
  };
}

}  // namespace

void WriteJson(JsonWriter& w, const Action& v) {
  w.BeginObject();
  w.Member("name", v.Name);
  w.Member("icon", v.Icon);
  OmitEmpty(w, "color", v.Color);
  OmitEmpty(w, "shortcut", v.Shortcut);
  w.Member("command", v.Command);
  OmitEmpty(w, "confirm", v.Confirm);
  OmitEmpty(w, "reload", v.Reload);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const FolderAction& v) {
  w.BeginObject();
  w.Member("name", v.Name);
  w.Member("icon", v.Icon);
  OmitEmpty(w, "color", v.Color);
  w.Member("command", v.Command);
  w.Member("confirm", v.Confirm);
  OmitEmpty(w, "reload", v.Reload);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const PresetAction& v) {
  w.BeginObject();
  w.Member("enabled", v.Enabled);
  w.Member("confirm", v.Confirm);
  OmitEmpty(w, "quality", v.Quality);
  OmitEmpty(w, "lossless", v.Lossless);
  OmitEmpty(w, "mode", v.Mode);
  OmitEmpty(w, "aspect_ratio", v.AspectRatio);
  OmitEmpty(w, "color", v.Color);
  OmitEmpty(w, "white_point", v.WhitePoint);
  OmitEmpty(w, "black_point", v.BlackPoint);
  OmitEmpty(w, "gamma", v.Gamma);
  OmitEmpty(w, "strength", v.Strength);
  OmitEmpty(w, "grayscale", v.Grayscale);
  OmitEmpty(w, "auto_white", v.AutoWhite);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const vuzel::PresetActions& v) {
  w.BeginObject();
  Always(w, "download", v.Download);
  Always(w, "clipboard", v.Clipboard);
  Always(w, "delete", v.Delete);
  OmitAbsent(w, "rotate", v.Rotate);
  OmitAbsent(w, "webp", v.WebP);
  OmitAbsent(w, "pad", v.Pad);
  OmitAbsent(w, "whiten", v.Whiten);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const PresetFolderAction& v) {
  w.BeginObject();
  w.Member("enabled", v.Enabled);
  OmitEmpty(w, "mode", v.Mode);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const vuzel::PresetFolderActions& v) {
  w.BeginObject();
  Always(w, "rename", v.Rename);
  OmitAbsent(w, "bulk_rename", v.BulkRename);
  Always(w, "delete", v.Delete);
  Always(w, "download", v.Download);
  Always(w, "transfer", v.Transfer);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const AIProviderProfile& v) {
  w.BeginObject();
  w.Member("id", v.ID);
  w.Member("name", v.Name);
  w.Member("type", v.Type);
  OmitEmpty(w, "cli_path", v.CLIPath);
  OmitEmpty(w, "cli_model", v.CLIModel);
  OmitEmpty(w, "api_key", v.APIKey);
  OmitEmpty(w, "model", v.Model);
  OmitEmpty(w, "base_url", v.BaseURL);
  OmitEmpty(w, "custom_command", v.CustomCommand);
  OmitEmpty(w, "is_ready", v.IsReady);
  OmitEmpty(w, "resolved_path", v.ResolvedPath);
  OmitEmpty(w, "has_api_key", v.HasAPIKey);
  OmitEmpty(w, "api_key_action", v.APIKeyAction);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ExternalToolConfig& v) {
  w.BeginObject();
  OmitEmpty(w, "path", v.Path);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ExternalToolsConfig& v) {
  w.BeginObject();
  Always(w, "yt_dlp", v.YtDlp);
  Always(w, "ffmpeg", v.FFmpeg);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ToolFolderAction& v) {
  w.BeginObject();
  w.Member("enabled", v.Enabled);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const vuzel::ToolFolderActions& v) {
  w.BeginObject();
  Always(w, "video_download", v.VideoDownload);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const Config& v) {
  w.BeginObject();
  OmitEmpty(w, "port", v.Port);
  OmitEmpty(w, "bind_address", v.BindAddress);
  OmitEmpty(w, "root_dirs", v.RootDirs);
  OmitEmpty(w, "images_dir", v.ImagesDir);
  OmitEmpty(w, "password", v.Password);
  OmitEmpty(w, "password_hash", v.PasswordHash);
  OmitEmpty(w, "actions", v.Actions);
  OmitEmpty(w, "folder_actions", v.FolderActions);
  OmitEmpty(w, "openai_api_key", v.OpenAIApiKey);
  OmitEmpty(w, "openai_model", v.OpenAIModel);
  OmitEmpty(w, "ai_providers", v.AIProviders);
  OmitEmpty(w, "active_provider_id", v.ActiveProviderID);
  OmitEmpty(w, "delete_mode", v.DeleteMode);
  OmitAbsent(w, "preset_actions", v.PresetActions);
  OmitAbsent(w, "preset_folder_actions", v.PresetFolderActions);
  OmitAbsent(w, "external_tools", v.ExternalTools);
  OmitAbsent(w, "tool_folder_actions", v.ToolFolderActions);
  OmitEmpty(w, "custom_paths", v.CustomPaths);
  w.EndObject();
}

Status ReadJson(const json::Value& v, Action& out) {
  return json::ReadObject(v, "Action",
                          {{"name", json::Bind(out.Name)},
                           {"icon", json::Bind(out.Icon)},
                           {"color", json::Bind(out.Color)},
                           {"shortcut", json::Bind(out.Shortcut)},
                           {"command", json::Bind(out.Command)},
                           {"confirm", json::Bind(out.Confirm)},
                           {"reload", json::Bind(out.Reload)}});
}

Status ReadJson(const json::Value& v, FolderAction& out) {
  return json::ReadObject(v, "FolderAction",
                          {{"name", json::Bind(out.Name)},
                           {"icon", json::Bind(out.Icon)},
                           {"color", json::Bind(out.Color)},
                           {"command", json::Bind(out.Command)},
                           {"confirm", json::Bind(out.Confirm)},
                           {"reload", json::Bind(out.Reload)}});
}

Status ReadJson(const json::Value& v, PresetAction& out) {
  return json::ReadObject(v, "PresetAction",
                          {{"enabled", json::Bind(out.Enabled)},
                           {"confirm", json::Bind(out.Confirm)},
                           {"quality", json::Bind(out.Quality)},
                           {"lossless", json::Bind(out.Lossless)},
                           {"mode", json::Bind(out.Mode)},
                           {"aspect_ratio", json::Bind(out.AspectRatio)},
                           {"color", json::Bind(out.Color)},
                           {"white_point", json::Bind(out.WhitePoint)},
                           {"black_point", json::Bind(out.BlackPoint)},
                           {"gamma", json::Bind(out.Gamma)},
                           {"strength", json::Bind(out.Strength)},
                           {"grayscale", json::Bind(out.Grayscale)},
                           {"auto_white", json::Bind(out.AutoWhite)}});
}

Status ReadJson(const json::Value& v, vuzel::PresetActions& out) {
  return json::ReadObject(v, "PresetActions",
                          {{"download", BindRecord(out.Download)},
                           {"clipboard", BindRecord(out.Clipboard)},
                           {"delete", BindRecord(out.Delete)},
                           {"rotate", BindOptionalRecord(out.Rotate)},
                           {"webp", BindOptionalRecord(out.WebP)},
                           {"pad", BindOptionalRecord(out.Pad)},
                           {"whiten", BindOptionalRecord(out.Whiten)}});
}

Status ReadJson(const json::Value& v, PresetFolderAction& out) {
  return json::ReadObject(v, "PresetFolderAction",
                          {{"enabled", json::Bind(out.Enabled)}, {"mode", json::Bind(out.Mode)}});
}

Status ReadJson(const json::Value& v, vuzel::PresetFolderActions& out) {
  return json::ReadObject(v, "PresetFolderActions",
                          {{"rename", BindRecord(out.Rename)},
                           {"bulk_rename", BindOptionalRecord(out.BulkRename)},
                           {"delete", BindRecord(out.Delete)},
                           {"download", BindRecord(out.Download)},
                           {"transfer", BindRecord(out.Transfer)}});
}

Status ReadJson(const json::Value& v, AIProviderProfile& out) {
  return json::ReadObject(v, "AIProviderProfile",
                          {{"id", json::Bind(out.ID)},
                           {"name", json::Bind(out.Name)},
                           {"type", json::Bind(out.Type)},
                           {"cli_path", json::Bind(out.CLIPath)},
                           {"cli_model", json::Bind(out.CLIModel)},
                           {"api_key", json::Bind(out.APIKey)},
                           {"model", json::Bind(out.Model)},
                           {"base_url", json::Bind(out.BaseURL)},
                           {"custom_command", json::Bind(out.CustomCommand)},
                           {"is_ready", json::Bind(out.IsReady)},
                           {"resolved_path", json::Bind(out.ResolvedPath)},
                           {"has_api_key", json::Bind(out.HasAPIKey)},
                           {"api_key_action", json::Bind(out.APIKeyAction)}});
}

Status ReadJson(const json::Value& v, ExternalToolConfig& out) {
  return json::ReadObject(v, "ExternalToolConfig", {{"path", json::Bind(out.Path)}});
}

Status ReadJson(const json::Value& v, ExternalToolsConfig& out) {
  return json::ReadObject(v, "ExternalToolsConfig",
                          {{"yt_dlp", BindRecord(out.YtDlp)}, {"ffmpeg", BindRecord(out.FFmpeg)}});
}

Status ReadJson(const json::Value& v, ToolFolderAction& out) {
  return json::ReadObject(v, "ToolFolderAction", {{"enabled", json::Bind(out.Enabled)}});
}

Status ReadJson(const json::Value& v, vuzel::ToolFolderActions& out) {
  return json::ReadObject(v, "ToolFolderActions",
                          {{"video_download", BindRecord(out.VideoDownload)}});
}

Status ReadJson(const json::Value& v, Config& out) {
  return json::ReadObject(v, "Config",
                          {{"port", json::Bind(out.Port)},
                           {"bind_address", json::Bind(out.BindAddress)},
                           {"root_dirs", json::Bind(out.RootDirs)},
                           {"images_dir", json::Bind(out.ImagesDir)},
                           {"password", json::Bind(out.Password)},
                           {"password_hash", json::Bind(out.PasswordHash)},
                           {"actions", BindOptionalRecordList(out.Actions)},
                           {"folder_actions", BindOptionalRecordList(out.FolderActions)},
                           {"openai_api_key", json::Bind(out.OpenAIApiKey)},
                           {"openai_model", json::Bind(out.OpenAIModel)},
                           {"ai_providers", BindRecordList(out.AIProviders)},
                           {"active_provider_id", json::Bind(out.ActiveProviderID)},
                           {"delete_mode", json::Bind(out.DeleteMode)},
                           {"preset_actions", BindOptionalRecord(out.PresetActions)},
                           {"preset_folder_actions", BindOptionalRecord(out.PresetFolderActions)},
                           {"external_tools", BindOptionalRecord(out.ExternalTools)},
                           {"tool_folder_actions", BindOptionalRecord(out.ToolFolderActions)},
                           {"custom_paths", json::Bind(out.CustomPaths)}});
}

Result<Config> DecodeConfigFile(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  Config c;
  if (Status s = ReadJson(*parsed, c); !s) return s.error();
  return c;
}

Result<std::string> EncodeConfigFile(const Config& c) {
  JsonWriter w(2);
  WriteJson(w, c);
  // Only a non-finite number can make the writer fail.
  if (w.failed()) return Error("json: unsupported value: NaN or infinity");
  return std::move(w).Finish();
}

}  // namespace vuzel
