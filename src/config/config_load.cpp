// Loading config.json at start: locate, protect, read, complete with defaults, validate, and move
// a plain-text password to a hash.
#include "auth/password.h"
#include "base/fs_ops.h"
#include "config/config.h"
#include "config/config_store.h"
#include "config/perms.h"

namespace vuzel {

namespace {

// Fills the gaps of a preset record read from the file.
void CompletePresetActions(vuzel::PresetActions& p) {
  if (!p.Rotate) p.Rotate = EnabledPreset();
  if (!p.WebP) {
    p.WebP = EnabledPreset();
    p.WebP->Quality = kDefaultWebPQuality;
  } else if (p.WebP->Quality == 0) {
    p.WebP->Quality = kDefaultWebPQuality;
  }
  const PresetAction whiten = DefaultWhitenPreset();
  if (!p.Whiten) {
    p.Whiten = whiten;
  } else {
    if (p.Whiten->WhitePoint == 0) p.Whiten->WhitePoint = whiten.WhitePoint;
    if (p.Whiten->Gamma == 0) p.Whiten->Gamma = whiten.Gamma;
    if (p.Whiten->Strength == 0) p.Whiten->Strength = whiten.Strength;
  }
}

// Takes over the file's values into the record that starts with the defaults.
Status TakeOver(Config& cfg, Config file) {
  if (!file.RootDirs.empty()) {
    cfg.RootDirs = std::move(file.RootDirs);
  } else if (!file.ImagesDir.empty()) {
    cfg.RootDirs = {file.ImagesDir};
  }
  if (file.Port > 0) cfg.Port = file.Port;
  if (!file.BindAddress.empty()) {
    auto normalized = NormalizeBindAddress(file.BindAddress);
    if (!normalized.ok()) {
      return Wrapf(normalized.error(), "設定ファイルの bind_address が不正です: {}",
                   normalized.error().message());
    }
    cfg.BindAddress = std::move(*normalized);
  }
  cfg.PasswordHash = file.PasswordHash;
  if (file.PasswordHash.empty()) cfg.Password = std::move(file.Password);
  if (file.Actions && !file.Actions->empty()) cfg.Actions = std::move(file.Actions);
  if (file.FolderActions && !file.FolderActions->empty()) {
    cfg.FolderActions = std::move(file.FolderActions);
  }
  if (!file.AIProviders.empty()) cfg.AIProviders = std::move(file.AIProviders);
  cfg.OpenAIApiKey = std::move(file.OpenAIApiKey);
  cfg.ActiveProviderID = std::move(file.ActiveProviderID);
  cfg.CustomPaths = std::move(file.CustomPaths);
  cfg.AllowedHosts = std::move(file.AllowedHosts);
  if (!file.OpenAIModel.empty()) cfg.OpenAIModel = std::move(file.OpenAIModel);
  cfg.DeleteMode = file.DeleteMode.empty() ? std::string(kDeleteModeTrash) : file.DeleteMode;
  if (file.PresetActions) {
    cfg.PresetActions = std::move(file.PresetActions);
    CompletePresetActions(*cfg.PresetActions);
  }
  if (file.PresetFolderActions) {
    cfg.PresetFolderActions = std::move(file.PresetFolderActions);
    if (!cfg.PresetFolderActions->BulkRename) {
      cfg.PresetFolderActions->BulkRename = EnabledFolderPreset();
    }
  }
  if (file.ExternalTools) cfg.ExternalTools = std::move(file.ExternalTools);
  if (file.ToolFolderActions) cfg.ToolFolderActions = std::move(file.ToolFolderActions);
  return Ok();
}

// Delete mode, presets, empty records and AI profile defaults.
void FillDefaults(Config& cfg) {
  if (cfg.PresetActions) {
    if (!cfg.PresetActions->Delete.Mode.empty()) {
      cfg.DeleteMode = cfg.PresetActions->Delete.Mode;
    } else {
      cfg.PresetActions->Delete.Mode = cfg.DeleteMode;
    }
  } else {
    cfg.PresetActions = DefaultPresetActions();
    cfg.PresetActions->Delete.Mode = cfg.DeleteMode;
  }
  if (!cfg.PresetFolderActions) {
    cfg.PresetFolderActions = DefaultPresetFolderActions();
    cfg.PresetFolderActions->Delete.Mode = cfg.DeleteMode;
    cfg.FolderDeleteModeFollows = true;
  } else if (cfg.PresetFolderActions->Delete.Mode.empty()) {
    cfg.PresetFolderActions->Delete.Mode = cfg.DeleteMode;
    cfg.FolderDeleteModeFollows = true;
  }

  if (!cfg.ExternalTools) cfg.ExternalTools.emplace();
  if (!cfg.ToolFolderActions) cfg.ToolFolderActions.emplace();
  if (!cfg.Actions) cfg.Actions.emplace();

  if (cfg.AIProviders.empty() && !cfg.OpenAIApiKey.empty()) {
    AIProviderProfile p;
    p.ID = "provider-1";
    p.Name = "OpenAI API";
    p.Type = "openai";
    p.APIKey = cfg.OpenAIApiKey;
    p.Model = cfg.OpenAIModel;
    p.BaseURL = kOpenAIBaseURL;
    cfg.AIProviders.push_back(std::move(p));
  }
  if (cfg.ActiveProviderID.empty()) {
    // "provider-3" does not match the profile made above; the AI settings fall back to the
    // first profile when no profile has the active id.
    if (!cfg.OpenAIApiKey.empty()) {
      cfg.ActiveProviderID = "provider-3";
    } else if (!cfg.AIProviders.empty()) {
      cfg.ActiveProviderID = cfg.AIProviders.front().ID;
    }
  }
  if (cfg.Name.empty()) cfg.Name = "default";
}

// Replaces a plain-text password in the file by its hash.
Status MigratePlainPassword(Config& cfg) {
  auto hash = HashPassword(cfg.Password);
  if (!hash.ok()) {
    return Wrapf(hash.error(), "平文パスワードのハッシュ化に失敗しました: {}",
                 hash.error().message());
  }
  if (Status s = SaveConfig([&](Config& file) { SetPasswordHash(file, *hash); }); !s) {
    return Wrapf(s.error(), "平文パスワードの移行に失敗しました: {}", s.error().message());
  }
  SetPasswordHash(cfg, std::move(*hash));
  return Ok();
}

}  // namespace

Result<LoadedConfig> LoadConfigWithReport() {
  Config cfg;
  cfg.Name = "default";
  cfg.Port = kDefaultPort;
  cfg.BindAddress = kDefaultBindAddress;
  cfg.OpenAIModel = kDefaultOpenAIModel;

  auto loc = resolveConfigLocation();
  if (!loc.ok()) return loc.error();
  auto report = HardenConfigPermissions(loc->Path, loc->ManagedDir);
  if (!report.ok()) return report.error();

  auto data = fsops::ReadFile(loc->Path);
  if (!data.ok()) {
    if (!data.error().IsNotExist()) {
      return Wrapf(data.error(), "設定ファイル読み込み失敗 ({}): {}", loc->Path,
                   data.error().message());
    }
    cfg.DeleteMode = kDeleteModeTrash;
  } else {
    auto file = DecodeConfigFile(*data);
    if (!file.ok()) {
      return Wrapf(file.error(), "設定ファイル解析失敗 ({}): {}", loc->Path,
                   file.error().message());
    }
    if (Status s = TakeOver(cfg, std::move(*file)); !s) return s.error();
  }
  FillDefaults(cfg);

  if (Status s = cfg.ValidateSecurity(); !s) {
    return Wrapf(s.error(), "設定の安全性検証に失敗しました: {}", s.error().message());
  }
  if (cfg.PasswordHash.empty() && !cfg.Password.empty()) {
    if (Status s = MigratePlainPassword(cfg); !s) return s.error();
  }
  return LoadedConfig{std::move(cfg), std::move(*report)};
}

}  // namespace vuzel
