// The configuration record persisted as config.json and its sub-records, each with its field
// table (JSON key and omit rule per field, see base/record_fields.h); the defaults and how a load
// takes the file's values over into them; the built-in presets, the address methods, and loading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/record_fields.h"
#include "config/bind_address.h"
#include "config/config_path.h"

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

  static constexpr std::string_view kRecordName = "Action";
  static constexpr auto Fields() {
    return std::tuple(Field("Name", "name", &Action::Name), Field("Icon", "icon", &Action::Icon),
                      Field("Color", "color", &Action::Color, Omit::kEmpty),
                      Field("Shortcut", "shortcut", &Action::Shortcut, Omit::kEmpty),
                      Field("Command", "command", &Action::Command),
                      Field("Confirm", "confirm", &Action::Confirm, Omit::kEmpty),
                      Field("Reload", "reload", &Action::Reload, Omit::kEmpty));
  }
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

  static constexpr std::string_view kRecordName = "FolderAction";
  static constexpr auto Fields() {
    return std::tuple(Field("Name", "name", &FolderAction::Name),
                      Field("Icon", "icon", &FolderAction::Icon),
                      Field("Color", "color", &FolderAction::Color, Omit::kEmpty),
                      Field("Command", "command", &FolderAction::Command),
                      Field("Confirm", "confirm", &FolderAction::Confirm),
                      Field("Reload", "reload", &FolderAction::Reload, Omit::kEmpty));
  }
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

  static constexpr std::string_view kRecordName = "PresetAction";
  static constexpr auto Fields() {
    using P = PresetAction;
    return std::tuple(Field("Enabled", "enabled", &P::Enabled),
                      Field("Confirm", "confirm", &P::Confirm),
                      Field("Quality", "quality", &P::Quality, Omit::kEmpty),
                      Field("Lossless", "lossless", &P::Lossless, Omit::kEmpty),
                      Field("Mode", "mode", &P::Mode, Omit::kEmpty),
                      Field("AspectRatio", "aspect_ratio", &P::AspectRatio, Omit::kEmpty),
                      Field("Color", "color", &P::Color, Omit::kEmpty),
                      Field("WhitePoint", "white_point", &P::WhitePoint, Omit::kEmpty),
                      Field("BlackPoint", "black_point", &P::BlackPoint, Omit::kEmpty),
                      Field("Gamma", "gamma", &P::Gamma, Omit::kEmpty),
                      Field("Strength", "strength", &P::Strength, Omit::kEmpty),
                      Field("Grayscale", "grayscale", &P::Grayscale, Omit::kEmpty),
                      Field("AutoWhite", "auto_white", &P::AutoWhite, Omit::kEmpty));
  }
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

  static constexpr std::string_view kRecordName = "PresetActions";
  static constexpr auto Fields() {
    using P = PresetActions;
    return std::tuple(
        Field("Download", "download", &P::Download), Field("Clipboard", "clipboard", &P::Clipboard),
        Field("Delete", "delete", &P::Delete), Field("Rotate", "rotate", &P::Rotate, Omit::kAbsent),
        Field("WebP", "webp", &P::WebP, Omit::kAbsent), Field("Pad", "pad", &P::Pad, Omit::kAbsent),
        Field("Whiten", "whiten", &P::Whiten, Omit::kAbsent));
  }
};

struct PresetFolderAction {
  bool Enabled = false;
  std::string Mode;
  bool operator==(const PresetFolderAction&) const = default;

  static constexpr std::string_view kRecordName = "PresetFolderAction";
  static constexpr auto Fields() {
    return std::tuple(Field("Enabled", "enabled", &PresetFolderAction::Enabled),
                      Field("Mode", "mode", &PresetFolderAction::Mode, Omit::kEmpty));
  }
};

struct PresetFolderActions {
  PresetFolderAction Rename;
  std::optional<PresetFolderAction> BulkRename;
  PresetFolderAction Delete;
  PresetFolderAction Download;
  PresetFolderAction Transfer;
  bool operator==(const PresetFolderActions&) const = default;

  static constexpr std::string_view kRecordName = "PresetFolderActions";
  static constexpr auto Fields() {
    using P = PresetFolderActions;
    return std::tuple(Field("Rename", "rename", &P::Rename),
                      Field("BulkRename", "bulk_rename", &P::BulkRename, Omit::kAbsent),
                      Field("Delete", "delete", &P::Delete),
                      Field("Download", "download", &P::Download),
                      Field("Transfer", "transfer", &P::Transfer));
  }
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

  static constexpr std::string_view kRecordName = "AIProviderProfile";
  static constexpr auto Fields() {
    using P = AIProviderProfile;
    return std::tuple(Field("ID", "id", &P::ID), Field("Name", "name", &P::Name),
                      Field("Type", "type", &P::Type),
                      Field("CLIPath", "cli_path", &P::CLIPath, Omit::kEmpty),
                      Field("CLIModel", "cli_model", &P::CLIModel, Omit::kEmpty),
                      Field("APIKey", "api_key", &P::APIKey, Omit::kEmpty),
                      Field("Model", "model", &P::Model, Omit::kEmpty),
                      Field("BaseURL", "base_url", &P::BaseURL, Omit::kEmpty),
                      Field("CustomCommand", "custom_command", &P::CustomCommand, Omit::kEmpty),
                      Field("IsReady", "is_ready", &P::IsReady, Omit::kEmpty),
                      Field("ResolvedPath", "resolved_path", &P::ResolvedPath, Omit::kEmpty),
                      Field("HasAPIKey", "has_api_key", &P::HasAPIKey, Omit::kEmpty),
                      Field("APIKeyAction", "api_key_action", &P::APIKeyAction, Omit::kEmpty));
  }
};

struct ExternalToolConfig {
  std::string Path;
  bool operator==(const ExternalToolConfig&) const = default;

  static constexpr std::string_view kRecordName = "ExternalToolConfig";
  static constexpr auto Fields() {
    return std::tuple(Field("Path", "path", &ExternalToolConfig::Path, Omit::kEmpty));
  }
};

struct ExternalToolsConfig {
  ExternalToolConfig YtDlp;
  ExternalToolConfig FFmpeg;
  bool operator==(const ExternalToolsConfig&) const = default;

  static constexpr std::string_view kRecordName = "ExternalToolsConfig";
  static constexpr auto Fields() {
    return std::tuple(Field("YtDlp", "yt_dlp", &ExternalToolsConfig::YtDlp),
                      Field("FFmpeg", "ffmpeg", &ExternalToolsConfig::FFmpeg));
  }
};

struct ToolFolderAction {
  bool Enabled = false;
  bool operator==(const ToolFolderAction&) const = default;

  static constexpr std::string_view kRecordName = "ToolFolderAction";
  static constexpr auto Fields() {
    return std::tuple(Field("Enabled", "enabled", &ToolFolderAction::Enabled));
  }
};

struct ToolFolderActions {
  ToolFolderAction VideoDownload;
  bool operator==(const ToolFolderActions&) const = default;

  static constexpr std::string_view kRecordName = "ToolFolderActions";
  static constexpr auto Fields() {
    return std::tuple(Field("VideoDownload", "video_download", &ToolFolderActions::VideoDownload));
  }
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

struct Config;

// How a load takes a stored field of config.json over into the default record.
enum class Merge {
  kTake,         // the file's value as it is
  kUnlessEmpty,  // the file's value unless empty by IsEmptyValue; else the default stays
  kIfPositive,   // the file's number when above zero; else the default stays
  kNotKept,      // never kept: an old key that another field's rule reads
  kOwnRule,      // the field's own function
};

// A field's own rule. It sets only its field (and that field's running-only companion) from the
// file's values, so the rules may run in any order.
using MergeFn = Status (*)(Config& cfg, const Config& file);

// One row of Config::MergeRules.
template <typename Member>
struct MergeDef {
  Member Config::*member;
  Merge merge;
  MergeFn own;  // only with kOwnRule
};

template <typename Member>
constexpr MergeDef<Member> MergeBy(Member Config::*member, Merge merge) {
  return {member, merge, nullptr};
}
template <typename Member>
constexpr MergeDef<Member> MergeBy(Member Config::*member, MergeFn own) {
  return {member, Merge::kOwnRule, own};
}

// All settings. Stored fields are written to config.json under their keys, empty ones left out
// (the field table gives the order and the rules). A default constructed record is the empty
// record, as a file is decoded into; DefaultConfig() gives the defaults. The running record is
// owned by the ConfigStore.
struct Config {
  std::string Name;  // not stored
  int64_t Port = 0;
  std::string BindAddress;
  std::vector<std::string> RootDirs;
  std::string ImagesDir;
  std::string Password;
  std::string PasswordHash;
  // Absent (null where sent) versus an empty list.
  std::optional<std::vector<Action>> Actions;
  std::optional<std::vector<FolderAction>> FolderActions;
  std::string OpenAIApiKey;
  std::string OpenAIModel;
  std::vector<AIProviderProfile> AIProviders;
  std::string ActiveProviderID;
  std::string DeleteMode;
  std::optional<vuzel::PresetActions> PresetActions;
  std::optional<vuzel::PresetFolderActions> PresetFolderActions;
  std::optional<ExternalToolsConfig> ExternalTools;
  std::optional<vuzel::ToolFolderActions> ToolFolderActions;
  std::vector<std::string> CustomPaths;
  // Host names besides addresses and this machine's names that requests may carry (a reverse
  // proxy's public name).
  std::vector<std::string> AllowedHosts;
  // Not stored: the folder delete preset had no mode of its own and took DeleteMode's, so it
  // follows DeleteMode's later changes as well.
  bool FolderDeleteModeFollows = false;
  bool operator==(const Config&) const = default;

  static constexpr std::string_view kRecordName = "Config";
  // config.json's layout; Name is not stored.
  static constexpr auto Fields() {
    using C = Config;
    constexpr Omit kEmpty = Omit::kEmpty, kAbsent = Omit::kAbsent;
    return std::tuple(
        Field("Port", "port", &C::Port, kEmpty),
        Field("BindAddress", "bind_address", &C::BindAddress, kEmpty),
        Field("RootDirs", "root_dirs", &C::RootDirs, kEmpty),
        Field("ImagesDir", "images_dir", &C::ImagesDir, kEmpty),
        Field("Password", "password", &C::Password, kEmpty),
        Field("PasswordHash", "password_hash", &C::PasswordHash, kEmpty),
        Field("Actions", "actions", &C::Actions, kEmpty),
        Field("FolderActions", "folder_actions", &C::FolderActions, kEmpty),
        Field("OpenAIApiKey", "openai_api_key", &C::OpenAIApiKey, kEmpty),
        Field("OpenAIModel", "openai_model", &C::OpenAIModel, kEmpty),
        Field("AIProviders", "ai_providers", &C::AIProviders, kEmpty),
        Field("ActiveProviderID", "active_provider_id", &C::ActiveProviderID, kEmpty),
        Field("DeleteMode", "delete_mode", &C::DeleteMode, kEmpty),
        Field("PresetActions", "preset_actions", &C::PresetActions, kAbsent),
        Field("PresetFolderActions", "preset_folder_actions", &C::PresetFolderActions, kAbsent),
        Field("ExternalTools", "external_tools", &C::ExternalTools, kAbsent),
        Field("ToolFolderActions", "tool_folder_actions", &C::ToolFolderActions, kAbsent),
        Field("CustomPaths", "custom_paths", &C::CustomPaths, kEmpty),
        Field("AllowedHosts", "allowed_hosts", &C::AllowedHosts, kEmpty));
  }

  // How a load takes each stored field over from config.json into DefaultConfig(): the file's
  // value as it is (Merge::kTake) unless the field has a row here, so a new field reaches the
  // running record without one. Every row must name a field of the table above.
  static constexpr auto MergeRules() {
    using C = Config;
    return std::tuple(
        MergeBy(&C::Port, Merge::kIfPositive),               // 0 or less: the default port
        MergeBy(&C::BindAddress, &C::MergeBindAddress),      // normalised; a bad one stops the load
        MergeBy(&C::RootDirs, &C::MergeRootDirs),            // no list: images_dir is the one root
        MergeBy(&C::ImagesDir, Merge::kNotKept),             // the former single root
        MergeBy(&C::Password, &C::MergePassword),            // void beside a password_hash
        MergeBy(&C::Actions, Merge::kUnlessEmpty),           // absent: an empty list
        MergeBy(&C::FolderActions, Merge::kUnlessEmpty),     // []: stays absent
        MergeBy(&C::OpenAIModel, Merge::kUnlessEmpty),       // "": the default model
        MergeBy(&C::DeleteMode, &C::MergeDeleteMode),        // the delete preset's own mode wins
        MergeBy(&C::PresetActions, &C::MergePresetActions),  // gaps filled from the built-in ones
        MergeBy(&C::PresetFolderActions, &C::MergePresetFolderActions),  // bulk_rename filled in
        MergeBy(&C::ExternalTools, Merge::kUnlessEmpty),                 // absent: an empty record
        MergeBy(&C::ToolFolderActions, Merge::kUnlessEmpty));            // absent: an empty record
  }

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

 private:
  // The own rules of MergeRules (config_load.cpp).
  static Status MergeBindAddress(Config& cfg, const Config& file);
  static Status MergeRootDirs(Config& cfg, const Config& file);
  static Status MergePassword(Config& cfg, const Config& file);
  static Status MergeDeleteMode(Config& cfg, const Config& file);
  static Status MergePresetActions(Config& cfg, const Config& file);
  static Status MergePresetFolderActions(Config& cfg, const Config& file);
};

// The record a load starts from and what it gives without config.json: every default of every
// field, the built-in presets included.
Config DefaultConfig();

// The built-in image presets.
vuzel::PresetActions DefaultPresetActions();
// {enabled} and nothing else.
PresetAction EnabledPreset();
PresetFolderAction EnabledFolderPreset();
// The default whiten preset (also what fills a missing one).
PresetAction DefaultWhitenPreset();
// The built-in folder presets, bulk_rename included, delete mode "trash".
vuzel::PresetFolderActions DefaultPresetFolderActions();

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

}  // namespace vuzel
