/*
 * Takes the sections of the settings as JSON and stores them. A saving handler reads the body,
 * refuses what it cannot accept, passes the change to the configuration and answers with JSON.
 * Members missing from the body leave their optional empty, which mostly means that the stored
 * value stays; the two custom action lists are replaced in any case. The system section goes
 * furthest: it plans against a snapshot, decides the password change through the login limiter,
 * saves, sends the whole answer and only then starts a restart.
 */
#include "web/settings_controller.h"

#include <algorithm>

#include "actions/action_placeholders.h"
#include "auth/password_policy.h"
#include "base/fs_ops.h"
#include "base/json_reader.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "config/folder_settings.h"
#include "config/system_settings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/whiten.h"
#include "platform/env_path.h"
#include "web/auth.h"
#include "web/host_guard.h"

namespace vuzel {

namespace {

// Settings bodies are small; anything larger is not a settings request.
constexpr size_t kMaxSettingsBody = 1 << 20;
// Holds for image actions and folder actions separately; presets are not counted. The number also
// stands in the two error messages, so change them together.
constexpr size_t kMaxActions = 3;

// Reads the whole body as one JSON object into `fields`.
Status ReadBody(http::Request& r, std::string_view record, const std::vector<json::Field>& fields) {
  auto body = r.ReadAllBody(kMaxSettingsBody);
  if (!body.ok()) return body.error();
  auto value = json::Parse(*body);
  if (!value.ok()) return value.error();
  // Stops an array or a bare number before the field reader sees it. The handlers answer every
  // error from here with a 400 and a fixed text, so the detail does not reach the client.
  if (!value->is_object()) return json::TypeError(*value, fmt::format("value of type {}", record));
  return json::ReadObject(*value, record, fields);
}

// Builds a reader that keeps "not given" apart from "given but empty". A null leaves `out` unset,
// just like a missing member, while "" sets it to an empty text. The reader holds a reference, so
// `out` must live until the body has been read.
json::FieldReader BindPresent(std::optional<std::string>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) return Ok();
    std::string s;
    // Read into a local first, so a value of the wrong type leaves `out` unset.
    if (Status st = json::Bind(s)(v); !st) return st;
    out = std::move(s);
    return Ok();
  };
}

// The callback adds members between the two braces, in the order they will appear, and must close
// any nested value it opens.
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

// The answer of a saved system section.
struct SystemSettingsAnswer {
  bool BindChanged = false;
  bool LanEnabled = false;
  // Filled only when the address changed, so the page can tell a new address from an unchanged
  // one.
  std::optional<std::string> NewBindAddress;
  std::optional<int64_t> NewPort;
  bool PasswordChanged = false;
  bool PortChanged = false;
  bool RestartNeeded = false;
  std::string Status = "ok";

  static constexpr std::string_view kRecordName = "SystemSettingsAnswer";
  // Gives each member its JSON name and the rule for leaving it out: false flags and unset
  // optionals are dropped, while lan_enabled and status have no such rule. With no flag set on a
  // loopback address the answer is just lan_enabled false and status "ok".
  static constexpr auto Fields() {
    using A = SystemSettingsAnswer;
    return std::tuple(
        Field("BindChanged", "bind_changed", &A::BindChanged, Omit::kEmpty),
        Field("LanEnabled", "lan_enabled", &A::LanEnabled),
        Field("NewBindAddress", "new_bind_address", &A::NewBindAddress, Omit::kAbsent),
        Field("NewPort", "new_port", &A::NewPort, Omit::kAbsent),
        Field("PasswordChanged", "password_changed", &A::PasswordChanged, Omit::kEmpty),
        Field("PortChanged", "port_changed", &A::PortChanged, Omit::kEmpty),
        Field("RestartNeeded", "restart_needed", &A::RestartNeeded, Omit::kEmpty),
        Field("Status", "status", &A::Status));
  }
};

SystemSettingsAnswer AnswerFor(const SystemSettingsChange& c) {
  SystemSettingsAnswer a;
  a.BindChanged = c.bindChanged;
  // Read whether or not bindChanged is set, so newBind must hold the address in effect even when
  // it stayed the same.
  a.LanEnabled = !IsLoopbackBind(c.newBind);
  if (c.bindChanged) a.NewBindAddress = c.newBind;
  // NewPort and PortChanged hang on the same flag, so the answer has both or neither.
  if (c.newPortAnswered) a.NewPort = c.restartPort;
  a.PasswordChanged = c.passwordChanged;
  a.PortChanged = c.newPortAnswered;
  a.RestartNeeded = c.restartNeeded;
  return a;
}

// One blank entry refuses the whole list. Texts are trimmed first, so a name of spaces counts as
// blank; an absent or empty list passes.
template <typename A>
bool HasBlankNameOrCommand(const std::optional<std::vector<A>>& actions) {
  if (!actions) return false;
  for (const A& a : *actions) {
    if (TrimSpace(a.Name).empty() || TrimSpace(a.Command).empty()) return true;
  }
  return false;
}

// Stops at the first action with a placeholder error, in list order, and returns that error.
// `folder` is true for folder actions and false for image actions.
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
  // The handler itself checks only the shape of the body. SaveRootFolders judges the values, and
  // its error decides the status of the answer.
  if (Status s = SaveRootFolders(config(), rootDirs, deleteMode); !s) {
    return http::WriteJSONError(w, s.error());
  }
  http::WriteJSON(w, 200, ObjectJSON([](JsonWriter& j) {
                    j.Member("message", "基本設定を保存しました").Member("success", true);
                  }));
}

// Checks the number of actions, blank names or commands, placeholders and whiten values, in that
// order. The first failure ends the request with a 400, and nothing is stored until all have
// passed.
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
  // The values are checked only while the preset is enabled, so it can be switched off whatever
  // numbers it carries.
  if (presets && presets->Whiten && presets->Whiten->Enabled) {
    const PresetAction& p = *presets->Whiten;
    WhitenOptions opts{p.WhitePoint, p.BlackPoint, p.Gamma, p.Strength, false, false};
    if (Status s = opts.Validate(); !s) {
      return http::WriteJSONError(w, 400,
                                  fmt::format("白色化の設定が不正です: {}", s.error().message()));
    }
  }
  // The general delete mode comes from the body's delete_mode, else from the mode inside the
  // presets. With delete_mode empty and "permanent" in the presets, "permanent" is stored; with
  // both empty, the stored mode stays.
  std::string modeToStore = deleteMode;
  if (modeToStore.empty() && presets && !presets->Delete.Mode.empty()) {
    modeToStore = presets->Delete.Mode;
  }
  const Status saved = config().Update([&](Config& c, ConfigCopy) {
    // Assigned without a test, unlike the presets below: a body without actions leaves none
    // stored.
    c.Actions = actions;
    if (!modeToStore.empty()) SetDeleteMode(c, modeToStore);
    // After the delete mode, so that the preset's own mode wins.
    if (presets) SetPresetActions(c, *presets);
  });
  // The cause goes to the log only; the client gets a fixed text.
  if (!saved) {
    Logf("アクション設定の保存に失敗しました: {}", saved.error().message());
    return http::WriteJSONError(w, 500, "設定の保存に失敗しました");
  }
  http::WriteJSON(w, 200, ObjectJSON([](JsonWriter& j) { j.Member("status", "ok"); }));
}

// Runs the same checks as the image actions, with the folder rules for placeholders. Of the four
// sections, presets, tools and tool actions are stored only when sent, while the custom actions
// are replaced in any case.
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
  // Blanks around a path are cut before saving, so a path of blanks alone is stored as empty.
  if (tools) {
    tools->YtDlp.Path = std::string(TrimSpace(tools->YtDlp.Path));
    tools->FFmpeg.Path = std::string(TrimSpace(tools->FFmpeg.Path));
  }
  const Status saved = config().Update([&](Config& c, ConfigCopy copy) {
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

// The steps depend on their order: plan, password decision, save, full answer, restart. An error
// in the first two returns before SaveSystemSettings is called, and a restart any earlier could
// cut off the answer.
void SettingsController::HandleSettingsSystem(http::ResponseWriter& w, http::Request& r) {
  w.Header().Set("Cache-Control", "no-store");
  SystemSettingsRequest req;
  PasswordChangeRequest passwordReq;
  if (!ReadBody(r, "system settings",
                {{"port", json::Bind(req.port)},
                 {"bind_address", BindPresent(req.bindAddress)},
                 {"password", BindPresent(passwordReq.password)},
                 {"current_password", BindPresent(passwordReq.currentPassword)},
                 {"allowed_hosts", JsonFieldReader(req.allowedHosts)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです");
  }
  // Held to the end of the handler: the plan and the save both get this same state, even if
  // another request changes the settings in between.
  const auto current = config().Snapshot();
  auto plan = PlanSystemSettings(*current, req, NormalizeAllowedHost);
  if (!plan.ok()) return http::WriteJSONError(w, plan.error());

  // The key is formed as at the login and the limiter is the shared one, so a block earned by
  // failed logins holds here too.
  passwordReq.clientKey = loginClientKey(r.remote_addr);
  std::shared_ptr<loginLimiter> limiter = ctx().getLoginLimiter();
  auto password = DecidePasswordChange(plan->storedPassword, passwordReq, *limiter);
  // The wrong-password case is told apart by its message alone, so DecidePasswordChange must
  // return exactly kWrongCurrentPasswordMessage for it.
  if (!password.ok()) {
    // A wrong current password is 401 (like the login), not the 403 of its kind.
    if (password.error().message() == kWrongCurrentPasswordMessage) {
      return http::WriteJSONError(w, 401, password.error().message());
    }
    return http::WriteJSONError(w, password.error());
  }
  // A client blocked by the login limiter: 429 with Retry-After, as at the login.
  if (password->retryAfter > password->retryAfter.zero()) {
    // A block arrives as a good result with a wait above zero, not as an error, so it has to be
    // caught before the decision is passed to the save.
    return writeLoginRateLimited(w, password->retryAfter);
  }

  auto change =
      SaveSystemSettings(config(), *current, *plan, *password, *ctx().sessions(), *restart_);
  if (!change.ok()) return http::WriteJSONError(w, change.error());

  JsonWriter j;
  WriteJson(j, AnswerFor(*change));
  const std::string body = std::move(j).Finish();
  w.Header().Set("Content-Type", "application/json");
  // A known length lets the answer arrive whole before the process is replaced.
  w.Header().Set("Content-Length", std::to_string(body.size()));
  // Tells the client not to reuse a connection that will not outlive the restart.
  if (change->restartNeeded) w.Header().Set("Connection", "close");
  w.WriteHeader(200);
  Status sent = w.Write(body);
  // Flushed so that the body is not still waiting in a buffer when the restart begins.
  if (sent) sent = w.Flush();
  // A failed send is only logged: the settings are saved by now, and a needed restart goes ahead
  // all the same.
  if (!sent) Logf("設定保存レスポンス送信エラー: {}", sent.error().message());
  if (change->restartNeeded) restart_->RunDetached(change->RestartReasons());
}

// GET shows the stored paths; the other method the route admits saves new ones. Both answers carry
// custom_paths, recognized_paths and status, and only a save adds a message.
void SettingsController::HandleSettingsPath(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    // A copy, not a reference: the snapshot is a temporary and is let go at the end of this
    // statement.
    const std::vector<std::string> paths = config().Snapshot()->CustomPaths;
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
  auto saved = SaveCustomPaths(config(), paths);
  if (!saved.ok()) return http::WriteJSONError(w, saved.error());
  // The answer and the lookup below use the list that SaveCustomPaths returned, not the one sent,
  // so the page shows what was kept.
  const std::vector<std::string>& kept = *saved;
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

// The path route alone admits GET, because its handler also reads; the other four only save.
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
