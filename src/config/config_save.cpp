// Saving: re-read config.json, merge only the flagged fields of an update, normalise, write
// atomically.
#include <mutex>

#include "auth/password.h"
#include "config/config.h"
#include "config/config_files.h"
#include "util/fs_ops.h"
#include "util/path.h"

namespace vuzel {

namespace {

// Two saves must not interleave their read-merge-write, or the later rename would drop the
// earlier merge.
std::mutex g_save_mu;

Error BadHash(const Error& cause) { return Error("password_hash の形式が不正です", cause); }

Result<std::string> HashForSave(const std::string& password) {
  auto hash = HashPassword(password);
  if (!hash.ok()) {
    return Wrapf(hash.error(), "パスワードのハッシュ化に失敗しました: {}", hash.error().message());
  }
  return hash;
}

Status Merge(Config& stored, const Config& update) {
  if (!update.RootDirs.empty()) stored.RootDirs = update.RootDirs;
  if (update.PortUpdate && update.Port > 0) stored.Port = update.Port;
  if (update.BindAddressUpdate) {
    auto normalized = NormalizeBindAddress(update.BindAddress);
    if (!normalized.ok()) return normalized.error();
    stored.BindAddress = std::move(*normalized);
  }
  if (update.PasswordHashUpdate) {
    if (!update.PasswordHash.empty()) {
      if (auto parsed = parseHash(update.PasswordHash); !parsed.ok()) {
        return BadHash(parsed.error());
      }
    }
    stored.PasswordHash = update.PasswordHash;
    stored.Password.clear();
  }
  if (update.PasswordUpdate) {
    if (!update.Password.empty()) {
      auto hash = HashForSave(update.Password);
      if (!hash.ok()) return hash.error();
      stored.PasswordHash = std::move(*hash);
    } else {
      stored.PasswordHash.clear();
    }
    stored.Password.clear();
  }
  if (update.ActionsUpdate) stored.Actions = update.Actions;
  if (update.FolderActionsUpdate) stored.FolderActions = update.FolderActions;
  if (update.OpenAIUpdate) {
    stored.OpenAIApiKey = update.OpenAIApiKey;
    stored.OpenAIModel = update.OpenAIModel;
  }
  if (update.AIProvidersUpdate) {
    stored.AIProviders = update.AIProviders;
    stored.ActiveProviderID = update.ActiveProviderID;
  }
  if (update.DeleteModeUpdate) {
    stored.DeleteMode = update.DeleteMode;
    if (stored.PresetActions) stored.PresetActions->Delete.Mode = update.DeleteMode;
  }
  // After the delete mode, so that the preset's own mode wins.
  if (update.PresetActionsUpdate && update.PresetActions) {
    stored.PresetActions = update.PresetActions;
    if (!update.PresetActions->Delete.Mode.empty()) {
      stored.DeleteMode = update.PresetActions->Delete.Mode;
    }
  }
  if (update.PresetFolderActionsUpdate && update.PresetFolderActions) {
    stored.PresetFolderActions = update.PresetFolderActions;
  }
  if (update.ExternalToolsUpdate && update.ExternalTools) {
    stored.ExternalTools = update.ExternalTools;
  }
  if (update.ToolFolderActionsUpdate && update.ToolFolderActions) {
    stored.ToolFolderActions = update.ToolFolderActions;
  }
  if (update.CustomPathsUpdate) stored.CustomPaths = update.CustomPaths;
  return Ok();
}

// Every saved file carries a bind address and never a plain password.
Status Normalize(Config& c) {
  if (!c.BindAddress.empty()) {
    auto normalized = NormalizeBindAddress(c.BindAddress);
    if (!normalized.ok()) return normalized.error();
    c.BindAddress = std::move(*normalized);
  } else {
    c.BindAddress = kDefaultBindAddress;
  }
  if (!c.PasswordHash.empty()) {
    c.Password.clear();
    if (auto parsed = parseHash(c.PasswordHash); !parsed.ok()) return BadHash(parsed.error());
  } else if (!c.Password.empty()) {
    auto hash = HashForSave(c.Password);
    if (!hash.ok()) return hash.error();
    c.PasswordHash = std::move(*hash);
    c.Password.clear();
  }
  return Ok();
}

}  // namespace

Status SaveConfig(const Config& update) {
  auto path = GetConfigFilePath();
  if (!path.ok()) return path.error();
  const std::string dir = DirPath(*path);
  if (!dir.empty() && dir != ".") {
    if (Status s = fsops::MkdirAll(dir, 0700); !s) {
      return Wrapf(s.error(), "設定ディレクトリ作成失敗 ({}): {}", dir, s.error().message());
    }
  }

  std::lock_guard lock(g_save_mu);
  Config stored;
  auto data = fsops::ReadFile(*path);
  if (data.ok()) {
    auto decoded = DecodeConfigFile(*data);
    if (!decoded.ok()) {
      return Wrapf(decoded.error(), "設定ファイル解析失敗 ({}): {}", *path,
                   decoded.error().message());
    }
    stored = std::move(*decoded);
  } else if (!data.error().IsNotExist()) {
    return Wrapf(data.error(), "設定ファイル読み込み失敗 ({}): {}", *path, data.error().message());
  }

  if (Status s = Merge(stored, update); !s) return s;
  if (Status s = Normalize(stored); !s) return s;

  auto encoded = EncodeConfigFile(stored);
  if (!encoded.ok()) {
    return Wrapf(encoded.error(), "設定ファイルのJSON生成に失敗しました: {}",
                 encoded.error().message());
  }
  return writeFileAtomically(*path, *encoded);
}

}  // namespace vuzel
