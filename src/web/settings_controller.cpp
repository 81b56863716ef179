#include "web/settings_controller.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "actions/action_placeholders.h"
#include "auth/password.h"
#include "base/fs_ops.h"
#include "base/json_reader.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/whiten.h"
#include "platform/env_path.h"
#include "platform/restart.h"
#include "platform/tcp_probe.h"
#include "web/auth.h"
#include "web/host_guard.h"

namespace vuzel {

namespace {

// Settings bodies are small; anything larger is not a settings request.
constexpr size_t kMaxSettingsBody = 1 << 20;
constexpr size_t kMaxActions = 3;

// Reads the whole body as one JSON object into `fields`.
Status ReadBody(http::Request& r, std::string_view record, const std::vector<json::Field>& fields) {
  auto body = r.ReadAllBody(kMaxSettingsBody);
  if (!body.ok()) return body.error();
  auto value = json::Parse(*body);
  if (!value.ok()) return value.error();
  if (!value->is_object()) return json::TypeError(*value, fmt::format("value of type {}", record));
  return json::ReadObject(*value, record, fields);
}

json::FieldReader BindPresent(std::optional<std::string>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) return Ok();
    std::string s;
    if (Status st = json::Bind(s)(v); !st) return st;
    out = std::move(s);
    return Ok();
  };
}

std::string ObjectJSON(const std::function<void(JsonWriter&)>& members) {
  JsonWriter w;
  w.BeginObject();
  members(w);
  w.EndObject();
  return std::move(w).Finish();
}

// A list of texts, null when empty (as an absent list is written).
void WriteTextListOrNull(JsonWriter& w, const std::vector<std::string>& list) {
  if (list.empty()) {
    w.Null();
  } else {
    w.StringArray(list);
  }
}

constexpr std::string_view kWrongCurrentPassword = "現在のパスワードが正しくありません";

bool MatchesPassword(const std::string& hash, const std::string& plain, const std::string& given) {
  if (!hash.empty()) return VerifyPassword(hash, given);
  return !plain.empty() && ConstantTimeEquals(plain, given);
}

// Holds the client's turn of the login limiter for one password check, released on every way out.
class PasswordCheckTurn {
 public:
  PasswordCheckTurn(loginLimiter& limiter, std::string key)
      : limiter_(limiter), key_(std::move(key)) {}
  ~PasswordCheckTurn() { limiter_.endCheck(key_); }
  PasswordCheckTurn(const PasswordCheckTurn&) = delete;
  PasswordCheckTurn& operator=(const PasswordCheckTurn&) = delete;

 private:
  loginLimiter& limiter_;
  std::string key_;
};

// The user's host names in their stored form, blanks and repeats dropped; the first bad entry
// refuses the whole list.
Result<std::vector<std::string>> NormalizeAllowedHosts(const std::vector<std::string>& sent) {
  std::vector<std::string> kept;
  for (const std::string& raw : sent) {
    if (TrimSpace(raw).empty()) continue;
    auto name = NormalizeAllowedHost(raw);
    if (!name.ok()) return name.error();
    if (std::find(kept.begin(), kept.end(), *name) == kept.end()) kept.push_back(*name);
  }
  return kept;
}

template <typename A>
bool HasBlankNameOrCommand(const std::optional<std::vector<A>>& actions) {
  if (!actions) return false;
  for (const A& a : *actions) {
    if (TrimSpace(a.Name).empty() || TrimSpace(a.Command).empty()) return true;
  }
  return false;
}

template <typename A>
Status CheckActionPlaceholders(const std::optional<std::vector<A>>& actions, bool folder) {
  if (!actions) return Ok();
  for (const A& a : *actions) {
    if (Status s = checkPlaceholders(a.Name, a.Command, folder); !s) return s;
  }
  return Ok();
}

}  // namespace

void SettingsController::HandleSettingsDirectory(http::ResponseWriter& w, http::Request& r) {
  std::vector<std::string> rootDirs;
  std::string deleteMode;
  if (!ReadBody(r, "directory settings",
                {{"root_dirs", json::Bind(rootDirs)}, {"delete_mode", json::Bind(deleteMode)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです");
  }
  std::vector<std::string> kept;
  for (const std::string& raw : rootDirs) {
    const std::string dir(TrimSpace(raw));
    if (dir.empty()) continue;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      return http::WriteJSONError(w, 400, fmt::format("ディレクトリが存在しません: {}", dir));
    }
    if (!S_ISDIR(st.st_mode)) {
      return http::WriteJSONError(
          w, 400, fmt::format("指定されたパスはディレクトリではありません: {}", dir));
    }
    kept.push_back(CleanPath(dir));
  }
  const Status saved = config_->Update([&](Config& c, ConfigCopy copy) {
    SetRootDirs(c, copy, kept);
    if (!deleteMode.empty()) SetDeleteMode(c, deleteMode);
  });
  if (!saved) {
    Logf("基本設定の保存に失敗しました: {}", saved.error().message());
    return http::WriteJSONError(w, 500, "設定の保存に失敗しました");
  }
  http::WriteJSON(w, 200, ObjectJSON([](JsonWriter& j) {
                    j.Member("message", "基本設定を保存しました").Member("success", true);
                  }));
}

void SettingsController::HandleSettingsActions(http::ResponseWriter& w, http::Request& r) {
  std::optional<std::vector<Action>> actions;
  std::optional<PresetActions> presets;
  std::string deleteMode;
  if (!ReadBody(r, "action settings",
                {{"actions", JsonFieldReader(actions)},
                 {"preset_actions", JsonFieldReader(presets)},
                 {"delete_mode", json::Bind(deleteMode)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです");
  }
  if (actions && actions->size() > kMaxActions) {
    return http::WriteJSONError(w, 400, "アクションは最大3つまでです");
  }
  if (HasBlankNameOrCommand(actions)) {
    return http::WriteJSONError(w, 400, "アクションの名前とコマンドは必須です");
  }
  if (Status s = CheckActionPlaceholders(actions, false); !s) {
    return http::WriteJSONError(w, 400, s.error().message());
  }
  if (presets && presets->Whiten && presets->Whiten->Enabled) {
    const PresetAction& p = *presets->Whiten;
    WhitenOptions opts{p.WhitePoint, p.BlackPoint, p.Gamma, p.Strength, false, false};
    if (Status s = opts.Validate(); !s) {
      return http::WriteJSONError(w, 400,
                                  fmt::format("白色化の設定が不正です: {}", s.error().message()));
    }
  }
  std::string modeToStore = deleteMode;
  if (modeToStore.empty() && presets && !presets->Delete.Mode.empty()) {
    modeToStore = presets->Delete.Mode;
  }
  const Status saved = config_->Update([&](Config& c, ConfigCopy) {
    c.Actions = actions;
    if (!modeToStore.empty()) SetDeleteMode(c, modeToStore);
    // After the delete mode, so that the preset's own mode wins.
    if (presets) SetPresetActions(c, *presets);
  });
  if (!saved) {
    Logf("アクション設定の保存に失敗しました: {}", saved.error().message());
    return http::WriteJSONError(w, 500, "設定の保存に失敗しました");
  }
  http::WriteJSON(w, 200, ObjectJSON([](JsonWriter& j) { j.Member("status", "ok"); }));
}

void SettingsController::HandleSettingsFolderActions(http::ResponseWriter& w, http::Request& r) {
  std::optional<std::vector<FolderAction>> folderActions;
  std::optional<PresetFolderActions> folderPresets;
  std::optional<ExternalToolsConfig> tools;
  std::optional<ToolFolderActions> toolActions;
  if (!ReadBody(r, "folder action settings",
                {{"folder_actions", JsonFieldReader(folderActions)},
                 {"preset_folder_actions", JsonFieldReader(folderPresets)},
                 {"external_tools", JsonFieldReader(tools)},
                 {"tool_folder_actions", JsonFieldReader(toolActions)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです");
  }
  if (folderActions && folderActions->size() > kMaxActions) {
    return http::WriteJSONError(w, 400, "フォルダアクションは最大3つまでです");
  }
  if (HasBlankNameOrCommand(folderActions)) {
    return http::WriteJSONError(w, 400, "アクションの名前とコマンドは必須です");
  }
  if (Status s = CheckActionPlaceholders(folderActions, true); !s) {
    return http::WriteJSONError(w, 400, s.error().message());
  }
  if (tools) {
    tools->YtDlp.Path = std::string(TrimSpace(tools->YtDlp.Path));
    tools->FFmpeg.Path = std::string(TrimSpace(tools->FFmpeg.Path));
  }
  const Status saved = config_->Update([&](Config& c, ConfigCopy copy) {
    c.FolderActions = folderActions;
    if (folderPresets) SetPresetFolderActions(c, copy, *folderPresets);
    if (tools) c.ExternalTools = tools;
    if (toolActions) c.ToolFolderActions = toolActions;
  });
  if (!saved) {
    Logf("フォルダアクション設定の保存に失敗しました: {}", saved.error().message());
    return http::WriteJSONError(w, 500, "設定の保存に失敗しました");
  }
  http::WriteJSON(w, 200, ObjectJSON([](JsonWriter& j) { j.Member("status", "ok"); }));
}

void SettingsController::HandleSettingsSystem(http::ResponseWriter& w, http::Request& r) {
  w.Header().Set("Cache-Control", "no-store");
  int64_t port = 0;
  std::optional<std::string> bindAddress, password, currentPasswordSent;
  std::optional<std::vector<std::string>> allowedHosts;
  if (!ReadBody(r, "system settings",
                {{"port", json::Bind(port)},
                 {"bind_address", BindPresent(bindAddress)},
                 {"password", BindPresent(password)},
                 {"current_password", BindPresent(currentPasswordSent)},
                 {"allowed_hosts", JsonFieldReader(allowedHosts)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです");
  }
  if (port != 0 && (port < 1024 || port > 65535)) {
    return http::WriteJSONError(w, 400, "ポート番号は 1024〜65535 の範囲で指定してください");
  }
  std::optional<std::vector<std::string>> newAllowedHosts;
  if (allowedHosts) {
    auto kept = NormalizeAllowedHosts(*allowedHosts);
    if (!kept.ok()) return http::WriteJSONError(w, 400, kept.error().message());
    newAllowedHosts = std::move(*kept);
  }
  const auto current = config_->Snapshot();
  const int64_t currentPort = current->Port;
  const std::string& currentPassword = current->Password;
  const std::string& currentHash = current->PasswordHash;
  auto currentNormalized = NormalizeBindAddress(current->BindAddress);
  if (!currentNormalized.ok()) {
    Logf("現在の待受アドレス設定が不正です: {}", currentNormalized.error().message());
    return http::WriteJSONError(w, 500, "現在の待受アドレス設定が不正です");
  }
  std::string newBind = *currentNormalized;
  if (bindAddress) {
    auto normalized = NormalizeBindAddress(*bindAddress);
    if (!normalized.ok()) return http::WriteJSONError(w, 400, normalized.error().message());
    newBind = *normalized;
  }

  bool passwordChanged = false;
  std::string newHash;
  // With a password set, a stolen session must not be enough to lock the owner out: a change or
  // removal needs the current password, checked under the login limiter so that this route
  // guesses no faster than the login.
  const bool hasPassword = !currentHash.empty() || !currentPassword.empty();
  std::shared_ptr<loginLimiter> limiter;
  const std::string limiterKey = loginClientKey(r.remote_addr);
  std::optional<PasswordCheckTurn> turn;
  bool currentConfirmed = !hasPassword;
  if (password && hasPassword) {
    limiter = ctx().getLoginLimiter();
    if (auto wait = limiter->beginCheck(limiterKey, loginLimiter::Clock::now());
        wait > wait.zero()) {
      return writeLoginRateLimited(w, wait);
    }
    turn.emplace(*limiter, limiterKey);
    currentConfirmed =
        currentPasswordSent && MatchesPassword(currentHash, currentPassword, *currentPasswordSent);
  }
  if (password && !password->empty()) {
    const bool same = hasPassword && MatchesPassword(currentHash, currentPassword, *password);
    if (!same) {
      if (Status s = ValidatePassword(*password); !s) {
        return http::WriteJSONError(w, 400, s.error().message());
      }
      if (!currentConfirmed) {
        limiter->recordFailure(limiterKey, loginLimiter::Clock::now());
        return http::WriteJSONError(w, 401, kWrongCurrentPassword);
      }
      auto hash = HashPassword(*password);
      if (!hash.ok()) {
        Logf("パスワードのハッシュ化に失敗しました: {}", hash.error().message());
        return http::WriteJSONError(w, 500, "パスワードの保存に失敗しました");
      }
      newHash = std::move(*hash);
      passwordChanged = true;
    }
  } else if (password) {
    if (!currentConfirmed) {
      limiter->recordFailure(limiterKey, loginLimiter::Clock::now());
      return http::WriteJSONError(w, 401, kWrongCurrentPassword);
    }
    passwordChanged = hasPassword;
  }
  if (turn && currentConfirmed) limiter->reset(limiterKey);
  turn.reset();

  const bool portChanged = port >= 1 && port != currentPort;
  const bool bindChanged = newBind != *currentNormalized;
  const bool restartNeeded = portChanged || bindChanged || passwordChanged;

  // One restart at a time: a second one would race the first for the address.
  if (restartNeeded && restarting_.exchange(true)) {
    return http::WriteJSONError(w, 409, "再起動処理中です。完了してから再度保存してください");
  }
  // The port the restarted process will listen on: the saved one, not a -port of this run.
  int64_t restartPort = currentPort;
  const Status saved = config_->Update(
      [&](Config& c, ConfigCopy) {
        c.BindAddress = newBind;
        if (port >= 1) c.Port = port;
        if (passwordChanged) SetPasswordHash(c, newHash);
        if (newAllowedHosts) c.AllowedHosts = *newAllowedHosts;
      },
      [&](const Config& file) -> Status {
        if (!restartNeeded) return Ok();
        Config after = file;
        if (after.Port <= 0) after.Port = kDefaultPort;
        restartPort = after.Port;
        auto target = after.ListenAddress();
        if (!target.ok()) return Error::Invalid(target.error().message());
        if (auto listening = current->ListenAddress(); listening.ok() && *target == *listening) {
          return Ok();
        }
        if (Status s = CheckListenable(*target); !s) {
          return Error::Invalid(fmt::format(
              "新しい待受アドレス {} で待ち受けできないため、設定を変更しませんでした: {}", *target,
              s.error().message()));
        }
        return Ok();
      });
  if (!saved) {
    if (restartNeeded) restarting_ = false;
    if (saved.error().kind() == ErrorKind::kInvalid) {
      return http::WriteJSONError(w, 400, saved.error().message());
    }
    Logf("システム設定の保存に失敗しました: {}", saved.error().message());
    return http::WriteJSONError(w, 500, "設定の保存に失敗しました");
  }
  if (passwordChanged) ctx().sessions()->clearAll();

  // Also when only the password changed in a run started with -port: the restarted process
  // listens on the saved port, and the page must reconnect there.
  const bool newPortAnswered = restartNeeded && restartPort != currentPort;
  const std::string body = ObjectJSON([&](JsonWriter& j) {
    if (bindChanged) j.Member("bind_changed", true);
    j.Member("lan_enabled", !IsLoopbackBind(newBind));
    if (bindChanged) j.Member("new_bind_address", newBind);
    if (newPortAnswered) j.Member("new_port", restartPort);
    if (passwordChanged) j.Member("password_changed", true);
    if (newPortAnswered) j.Member("port_changed", true);
    if (restartNeeded) j.Member("restart_needed", true);
    j.Member("status", "ok");
  });
  w.Header().Set("Content-Type", "application/json");
  // A known length lets the answer arrive whole before the process is replaced.
  w.Header().Set("Content-Length", std::to_string(body.size()));
  if (restartNeeded) w.Header().Set("Connection", "close");
  w.WriteHeader(200);
  Status sent = w.Write(body);
  if (sent) sent = w.Flush();
  if (!sent) Logf("設定保存レスポンス送信エラー: {}", sent.error().message());
  if (!restartNeeded) return;

  const std::string oldBind = *currentNormalized;
  std::thread([=, this] {
    if (newPortAnswered) {
      Logf("ポート変更: {} → {}、プロセスを再起動します...", currentPort, restartPort);
    }
    if (bindChanged) {
      Logf("待受アドレス変更: {} → {} ({})、プロセスを再起動します...", oldBind, newBind,
           IsLoopbackBind(newBind) ? "この端末のみ" : "LAN公開");
    }
    if (passwordChanged) Logf("パスワード変更、プロセスを再起動します...");
    if (Status s = RestartProcess(); !s) {
      Logf("再起動に失敗しました。このプロセスで待ち受けを続けます: {}", s.error().message());
      restarting_ = false;
    }
  }).detach();
}

void SettingsController::HandleSettingsPath(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    const std::vector<std::string> paths = config_->Snapshot()->CustomPaths;
    const auto recognized = GetRecognizedPaths(paths);
    return http::WriteJSON(w, 200, ObjectJSON([&](JsonWriter& j) {
                             j.Key("custom_paths");
                             WriteTextListOrNull(j, paths);
                             j.Key("recognized_paths");
                             WriteJson(j, recognized);
                             j.Member("status", "ok");
                           }));
  }
  std::vector<std::string> paths;
  if (!ReadBody(r, "path settings", {{"custom_paths", json::Bind(paths)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエスト形式です");
  }
  std::vector<std::string> kept;
  for (const std::string& raw : paths) {
    const std::string p(TrimSpace(raw));
    if (!p.empty()) kept.push_back(CleanPath(p));
  }
  const Status saved = config_->Update([&](Config& c, ConfigCopy) { c.CustomPaths = kept; });
  if (!saved) {
    Logf("カスタムPATH設定の保存に失敗しました: {}", saved.error().message());
    return http::WriteJSONError(w, 500, "カスタムPATH設定の保存に失敗しました");
  }
  const auto recognized = GetRecognizedPaths(kept);
  http::WriteJSON(w, 200, ObjectJSON([&](JsonWriter& j) {
                    j.Key("custom_paths");
                    WriteTextListOrNull(j, kept);
                    j.Member("message", "カスタムPATH設定を保存しました");
                    j.Key("recognized_paths");
                    WriteJson(j, recognized);
                    j.Member("status", "ok");
                  }));
}

std::vector<http::Route> SettingsController::Routes() {
  return BindRows(this, {
                            {"/api/settings/directory", kPostOnly, "POST method required",
                             &SettingsController::HandleSettingsDirectory},
                            {"/api/settings/actions", kPostOnly, "Method not allowed",
                             &SettingsController::HandleSettingsActions},
                            {"/api/settings/folder-actions", kPostOnly, "Method not allowed",
                             &SettingsController::HandleSettingsFolderActions},
                            {"/api/settings/system", kPostOnly, "Method not allowed",
                             &SettingsController::HandleSettingsSystem},
                            {"/api/settings/path", kGetOrPost, "Method not allowed",
                             &SettingsController::HandleSettingsPath},
                        });
}

}  // namespace vuzel
