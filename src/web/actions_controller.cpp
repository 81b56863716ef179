#include "web/actions_controller.h"

#include <sys/stat.h>

#include "actions/action_exec.h"
#include "actions/action_placeholders.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "http/request.h"
#include "http/respond.h"
#include "platform/env_path.h"
#include "platform/exec.h"
#include "web/json_body.h"

namespace vuzel {

namespace {

struct ActionRequest {
  int64_t actionIndex = 0;
  std::string path;
  int64_t rootIdx = 0;
  std::optional<ActionParams> params;
};

// An object of texts; null or absent means no parameters were sent.
json::FieldReader bindParams(std::optional<ActionParams>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    if (!v.is_object()) return json::TypeError(v, "map[string]string");
    ActionParams params;
    for (const auto& member : v.get_object()) {
      if (!member.value().is_string()) return json::TypeError(member.value(), "string");
      params[std::string(member.key())] = std::string(member.value().get_string());
    }
    out = std::move(params);
    return Ok();
  };
}

Result<ActionRequest> readActionRequest(http::Request& r, ActionKind kind) {
  ActionRequest req;
  Status s = ReadJSONBody(r, "ActionRequest",
                          {{"action_index", json::Bind(req.actionIndex)},
                           {kind == ActionKind::kFile ? "file" : "folder", json::Bind(req.path)},
                           {"root_idx", json::Bind(req.rootIdx)},
                           {"params", bindParams(req.params)}});
  if (!s.ok()) return s.error();
  return req;
}

// What an execute request takes from the configuration.
struct ActionSnapshot {
  std::optional<std::string> root;
  std::optional<std::string> name;  // set when the index names an action
  std::string command;
};

template <typename A>
void copyAction(const std::optional<std::vector<A>>& list, int64_t index, ActionSnapshot& out) {
  if (!list || index < 0 || static_cast<uint64_t>(index) >= list->size()) return;
  const A& a = (*list)[static_cast<size_t>(index)];
  out.name = a.Name;
  out.command = a.Command;
}

// The caller holds the read lock.
ActionSnapshot snapshotAction(const Config& c, ActionKind kind, int64_t rootIdx, int64_t index) {
  ActionSnapshot s;
  if (rootIdx >= 0 && static_cast<uint64_t>(rootIdx) < c.RootDirs.size()) {
    s.root = c.RootDirs[static_cast<size_t>(rootIdx)];
  }
  if (kind == ActionKind::kFile) {
    copyAction(c.Actions, index, s);
  } else {
    copyAction(c.FolderActions, index, s);
  }
  return s;
}

template <typename T>
std::string listJSON(const std::optional<std::vector<T>>& list) {
  JsonWriter w;
  WriteJson(w, list);
  return std::move(w).Finish();
}

}  // namespace

void ActionsController::HandleActionExecute(http::ResponseWriter& w, http::Request& r) {
  executeAction(ActionKind::kFile, w, r);
}

void ActionsController::HandleActions(http::ResponseWriter& w, http::Request&) {
  http::WriteJSON(w, 200, listJSON(config().Snapshot()->Actions));
}

void ActionsController::HandleFolderActionExecute(http::ResponseWriter& w, http::Request& r) {
  executeAction(ActionKind::kFolder, w, r);
}

void ActionsController::HandleFolderActions(http::ResponseWriter& w, http::Request&) {
  http::WriteJSON(w, 200, listJSON(config().Snapshot()->FolderActions));
}

void ActionsController::executeAction(ActionKind kind, http::ResponseWriter& w, http::Request& r) {
  const bool file = kind == ActionKind::kFile;
  Result<ActionRequest> req = readActionRequest(r, kind);
  if (!req.ok()) return http::WriteJSONError(w, 400, "不正なリクエストです");

  const ActionSnapshot action =
      snapshotAction(*config().Snapshot(), kind, req->rootIdx, req->actionIndex);
  if (!action.root) return http::WriteJSONError(w, 503, "ルートディレクトリが設定されていません");
  if (!action.name) return http::WriteJSONError(w, 400, "無効なアクションインデックスです");

  Result<std::string> target = resolveActionTarget(kind, *action.root, req->path);
  if (!target.ok()) return http::WriteJSONError(w, target.error());
  Result<std::string> command = expandActionCommand(
      action.command, file ? filePlaceholders(*target) : folderPlaceholders(*target), req->params);
  if (!command.ok()) return http::WriteJSONError(w, command.error());
  Logf("{}アクション実行: [{}] {} (対象: {})", file ? "" : "フォルダ", *action.name, *command,
       *target);

  ActionOutcome outcome;
  if (std::optional<std::string> trash = trashArgument(*command)) {
    outcome = runTrashAction(kind, *trash, *target);
  } else {
    // A closed browser tab ends the request's context, and with it the command.
    outcome = runShellAction(prepareCommand(r.Context(), *command, file ? "" : *target));
  }

  JsonWriter body;
  body.BeginObject();
  if (outcome.failure) {
    Logf("{}アクション実行エラー: {}, output: {}", file ? "" : "フォルダ",
         outcome.failure->message(), outputForLog(outcome.output));
    body.Member("error", fmt::format("コマンド実行に失敗しました: {}", outcome.failure->message()))
        .Member("output", outcome.output)
        .EndObject();
    return http::WriteJSON(w, 500, std::move(body).Finish());
  }
  if (file) {
    struct stat st {};
    const bool exists = ::stat(target->c_str(), &st) == 0;
    Logf("アクション完了: [{}] file_exists={}, output: {}", *action.name, exists,
         outputForLog(outcome.output));
    body.Member("file_exists", exists);
  } else {
    Logf("フォルダアクション完了: [{}] output: {}", *action.name, outputForLog(outcome.output));
  }
  body.Member("output", outcome.output).Member("status", "ok").EndObject();
  http::WriteJSON(w, 200, std::move(body).Finish());
}

std::vector<std::string> ActionsController::getEnhancedEnv() const {
  return BuildEnhancedEnv(config().Snapshot()->CustomPaths, {});
}

Command ActionsController::prepareCommand(ContextPtr ctx, std::string_view command,
                                          std::string dir) const {
  return prepareCommandWithEnv(std::move(ctx), command, std::move(dir), getEnhancedEnv());
}

std::vector<http::Route> ActionsController::Routes() {
  return BindRows(
      this, {
                {"/api/actions/execute", kPostOnly, "POST method required",
                 &ActionsController::HandleActionExecute},
                {"/api/actions", kAnyMethod, "", &ActionsController::HandleActions},
                {"/api/folder-actions/execute", kPostOnly, "POST method required",
                 &ActionsController::HandleFolderActionExecute},
                {"/api/folder-actions", kAnyMethod, "", &ActionsController::HandleFolderActions},
            });
}

}  // namespace vuzel
