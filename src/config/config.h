// The configuration record persisted as config.json, its sub-records and their JSON forms, the
// built-in presets, the address methods, and the load and save entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/bind_address.h"
#include "config/config_path.h"
#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace vuzel {

inline constexpr int64_t kDefaultPort = 13180;
inline constexpr std::string_view kDefaultOpenAIModel = "gpt-5.6-luna";
inline constexpr std::string_view kOpenAIBaseURL = "https://api.openai.com/v1";
inline constexpr std::string_view kDeleteModeTrash = "trash";
inline constexpr int kDefaultWebPQuality = 85;

// One user file action.
struct Action {
  std::string Name;
  std::string Icon;
  std::string Color;
  std::string Shortcut;
  std::string Command;
  bool Confirm = false;
  bool Reload = false;
  bool operator==(const Action&) const = default;
};

// One user folder action ("confirm" is always written, unlike Action's).
struct FolderAction {
  std::string Name;
  std::string Icon;
  std::string Color;
  std::string Command;
  bool Confirm = false;
  bool Reload = false;
  bool operator==(const FolderAction&) const = default;
};

// Settings of one built-in image action; each preset uses only some fields.
struct PresetAction {
  bool Enabled = false;
  bool Confirm = false;
  int Quality = 0;
  bool Lossless = false;
  std::string Mode;
  std::string AspectRatio;
  std::string Color;
  int WhitePoint = 0;
  int BlackPoint = 0;
  double Gamma = 0;
  int Strength = 0;
  bool Grayscale = false;
  bool AutoWhite = false;
  bool operator==(const PresetAction&) const = default;
};

struct PresetActions {
  PresetAction Download;
  PresetAction Clipboard;
  PresetAction Delete;
  std::optional<PresetAction> Rotate;
  std::optional<PresetAction> WebP;
  std::optional<PresetAction> Pad;
  std::optional<PresetAction> Whiten;
  bool operator==(const PresetActions&) const = default;
};

struct PresetFolderAction {
  bool Enabled = false;
  std::string Mode;
  bool operator==(const PresetFolderAction&) const = default;
};

struct PresetFolderActions {
  PresetFolderAction Rename;
  std::optional<PresetFolderAction> BulkRename;
  PresetFolderAction Delete;
  PresetFolderAction Download;
  PresetFolderAction Transfer;
  bool operator==(const PresetFolderActions&) const = default;
};

struct AIProviderProfile {
  std::string ID;
  std::string Name;
  std::string Type;
  std::string CLIPath;
  std::string CLIModel;
  std::string APIKey;
  std::string Model;
  std::string BaseURL;
  std::string CustomCommand;
  bool IsReady = false;
  std::string ResolvedPath;
  bool HasAPIKey = false;
  std::string APIKeyAction;
  bool operator==(const AIProviderProfile&) const = default;
};

struct ExternalToolConfig {
  std::string Path;
  bool operator==(const ExternalToolConfig&) const = default;
};

struct ExternalToolsConfig {
  ExternalToolConfig YtDlp;
  ExternalToolConfig FFmpeg;
  bool operator==(const ExternalToolsConfig&) const = default;
};

struct ToolFolderAction {
  bool Enabled = false;
  bool operator==(const ToolFolderAction&) const = default;
};

struct ToolFolderActions {
  ToolFolderAction VideoDownload;
  bool operator==(const ToolFolderActions&) const = default;
};

// One tightening of permission bits made by the protection step.
struct PermissionChange {
  std::string Path;
  uint32_t Before = 0;
  uint32_t After = 0;
  bool operator==(const PermissionChange&) const = default;
};

// What the protection step did (not stored).
struct PermissionReport {
  std::string ConfigPath;
  std::vector<PermissionChange> Changes;
  std::vector<std::string> Warnings;
};

// All settings. Stored fields are written to config.json under their keys, empty ones left out;
// the *Update flags are never stored and mark the fields a SaveConfig update carries. A default
// constructed record is the empty record (no defaults filled in).
struct Config {
  std::string Name;  // not stored
  int64_t Port = 0;
  bool PortUpdate = false;
  std::string BindAddress;
  bool BindAddressUpdate = false;
  std::vector<std::string> RootDirs;
  std::string ImagesDir;
  std::string Password;
  std::string PasswordHash;
  bool PasswordUpdate = false;
  bool PasswordHashUpdate = false;
  // Absent (null where sent) versus an empty list.
  std::optional<std::vector<Action>> Actions;
  bool ActionsUpdate = false;
  std::optional<std::vector<FolderAction>> FolderActions;
  bool FolderActionsUpdate = false;
  std::string OpenAIApiKey;
  std::string OpenAIModel;
  bool OpenAIUpdate = false;  // covers both OpenAI fields
  std::vector<AIProviderProfile> AIProviders;
  std::string ActiveProviderID;
  bool AIProvidersUpdate = false;  // covers the list and the active id
  std::string DeleteMode;
  bool DeleteModeUpdate = false;
  std::optional<vuzel::PresetActions> PresetActions;
  bool PresetActionsUpdate = false;
  std::optional<vuzel::PresetFolderActions> PresetFolderActions;
  bool PresetFolderActionsUpdate = false;
  std::optional<ExternalToolsConfig> ExternalTools;
  bool ExternalToolsUpdate = false;
  std::optional<vuzel::ToolFolderActions> ToolFolderActions;
  bool ToolFolderActionsUpdate = false;
  std::vector<std::string> CustomPaths;
  bool CustomPathsUpdate = false;

  bool HasPassword() const;
  bool IsLANExposed() const;
  // "この端末のみ" for a loopback bind address, else "LAN公開".
  std::string ExposureLabel() const;
  // Normalises BindAddress in place and checks a non-empty PasswordHash.
  Status ValidateSecurity();
  // "address:port", the address in brackets when it contains ":".
  Result<std::string> ListenAddress() const;
  // Like ListenAddress, with 0.0.0.0 and :: replaced by their loopback counterparts.
  Result<std::string> DialAddress() const;
  // Usually http://localhost:PORT.
  Result<std::string> BrowserURL() const;
};

// The built-in image presets.
vuzel::PresetActions DefaultPresetActions();
// {enabled} and nothing else.
PresetAction EnabledPreset();
PresetFolderAction EnabledFolderPreset();
// The default whiten preset (also what fills a missing one).
PresetAction DefaultWhitenPreset();
// The built-in folder presets, bulk_rename included, delete mode "trash".
vuzel::PresetFolderActions DefaultPresetFolderActions();

// JSON forms of the records, keys in record order with the omit-empty rules of each field.
void WriteJson(JsonWriter& w, const Action& v);
void WriteJson(JsonWriter& w, const FolderAction& v);
void WriteJson(JsonWriter& w, const PresetAction& v);
void WriteJson(JsonWriter& w, const vuzel::PresetActions& v);
void WriteJson(JsonWriter& w, const PresetFolderAction& v);
void WriteJson(JsonWriter& w, const vuzel::PresetFolderActions& v);
void WriteJson(JsonWriter& w, const AIProviderProfile& v);
void WriteJson(JsonWriter& w, const ExternalToolConfig& v);
void WriteJson(JsonWriter& w, const ExternalToolsConfig& v);
void WriteJson(JsonWriter& w, const ToolFolderAction& v);
void WriteJson(JsonWriter& w, const vuzel::ToolFolderActions& v);
// The stored fields in config.json's layout.
void WriteJson(JsonWriter& w, const Config& v);

// A JSON array of records.
template <typename T>
void WriteJson(JsonWriter& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const T& item : list) WriteJson(w, item);
  w.EndArray();
}
// null when absent.
template <typename T>
void WriteJson(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    WriteJson(w, *v);
  } else {
    w.Null();
  }
}

// Reading by the program's JSON rules (unknown keys ignored, keys matched without letter case,
// null leaves a field empty, a wrong type is an error).
Status ReadJson(const json::Value& v, Action& out);
Status ReadJson(const json::Value& v, FolderAction& out);
Status ReadJson(const json::Value& v, PresetAction& out);
Status ReadJson(const json::Value& v, vuzel::PresetActions& out);
Status ReadJson(const json::Value& v, PresetFolderAction& out);
Status ReadJson(const json::Value& v, vuzel::PresetFolderActions& out);
Status ReadJson(const json::Value& v, AIProviderProfile& out);
Status ReadJson(const json::Value& v, ExternalToolConfig& out);
Status ReadJson(const json::Value& v, ExternalToolsConfig& out);
Status ReadJson(const json::Value& v, ToolFolderAction& out);
Status ReadJson(const json::Value& v, vuzel::ToolFolderActions& out);
// The stored fields only; flags and Name are never read.
Status ReadJson(const json::Value& v, Config& out);
// Parses config.json's text into an empty record.
Result<Config> DecodeConfigFile(std::string_view text);
// The file's bytes: two-space indentation, one line end at the end.
Result<std::string> EncodeConfigFile(const Config& c);

struct LoadedConfig {
  Config config;
  std::optional<PermissionReport> report;
};

// Locates, protects, migrates, reads and completes the configuration (once per process).
Result<LoadedConfig> LoadConfigWithReport();

// Merges the flagged fields of `update` into the file on disk and writes it atomically. Saves are
// serialised within the process. The in-memory Config is left alone.
Status SaveConfig(const Config& update);

}  // namespace vuzel
