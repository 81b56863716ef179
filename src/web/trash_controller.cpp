/*
 * Deletes files and folders under a chosen library root, and reports on and empties the recycle
 * bin. Both delete handlers find the root from the query, then pass the path and a mode read from
 * a fresh settings snapshot to a Service built for that request. The two bin handlers use neither
 * a root nor Service, but call the platform functions directly.
 */
#include "web/trash_controller.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/service.h"
#include "platform/trash.h"
#include "web/json_body.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

constexpr std::string_view kDeletePrefix = "/api/delete/";

}  // namespace

// The relative path is what follows the prefix: /api/delete/a/b.png gives a/b.png. Any other path
// gives an empty string, which is still passed to Service.
void TrashController::HandleDelete(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) return http::WriteText(w, 503, "ルートディレクトリが設定されていません");
  const std::string relPath =
      r.path.starts_with(kDeletePrefix) ? r.path.substr(kDeletePrefix.size()) : std::string();
  // Every refusal answers 500 whatever its kind: the page only shows the text.
  if (Status s = Service(rootDir).DeleteImageWithMode(relPath, fileDeleteMode()); !s) {
    return http::WriteText(w, 500, fmt::format("削除に失敗しました: {}", s.error().message()));
  }
  http::WriteHTML(w, "");
}

// The answer's format varies: a missing root and success give JSON, the other refusals plain text,
// so a client must look at the status before parsing.
void TrashController::HandleFolderDelete(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) {
    return http::WriteJSONError(w, 503, "ルートディレクトリが設定されていません", http::kJsonType);
  }
  const std::string path = r.Query("path");
  if (path.empty()) return http::WriteText(w, 400, "フォルダパスが指定されていません");
  // As for a file: 500 whatever the kind of refusal.
  if (Status s = Service(rootDir).DeleteFolderWithMode(path, folderDeleteMode()); !s) {
    return http::WriteText(w, 500,
                           fmt::format("フォルダの削除に失敗しました: {}", s.error().message()));
  }
  http::WriteJSON(w, 200, JsonObjectOf({{"status", "success"}}), http::kJsonUtf8Type);
}

void TrashController::HandleTrashStats(http::ResponseWriter& w, http::Request&) {
  Result<TrashStats> stats = GetTrashStats();
  if (!stats.ok()) {
    return http::WriteJSONError(w, Error::Wrap("ゴミ箱の容量取得に失敗しました", stats.error()));
  }
  WriteJSONRecord(w, 200, *stats);
}

// Nothing is read from the request, so no root or path narrows what is emptied.
void TrashController::HandleTrashEmpty(http::ResponseWriter& w, http::Request&) {
  if (Status s = EmptyTrash(); !s) {
    return http::WriteJSONError(w, Error::Wrap("ゴミ箱を空にできませんでした", s.error()));
  }
  JsonWriter j;
  j.BeginObject().Member("message", "ゴミ箱を空にしました").Member("status", "success").EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

// May return an empty string: unlike the folder mode, there is no fallback here.
std::string TrashController::fileDeleteMode() const { return config().Snapshot()->DeleteMode; }

// Tries the folder preset, then the general mode, then kDeleteModeTrash, so the result is not
// empty as long as that constant is not. With an empty preset mode and a general mode "x", the
// result is "x". Holding one snapshot keeps the tests and the returned values from the same
// settings.
std::string TrashController::folderDeleteMode() const {
  const auto cfg = config().Snapshot();
  // The folder preset's mode wins; its enabled flag only decides whether the menu offers it.
  if (cfg->PresetFolderActions && !cfg->PresetFolderActions->Delete.Mode.empty()) {
    return cfg->PresetFolderActions->Delete.Mode;
  }
  if (!cfg->DeleteMode.empty()) return cfg->DeleteMode;
  return std::string(kDeleteModeTrash);
}

// The first path must stay equal to kDeletePrefix; if only one changes, HandleDelete ends up with
// an empty relative path.
std::vector<http::Route> TrashController::Routes() {
  return BindRows(
      this,
      {
          {"/api/delete/", kDeleteOnly, "DELETE method required", &TrashController::HandleDelete},
          {"/api/folders/delete", kDeleteOnly, "DELETE method required",
           &TrashController::HandleFolderDelete},
          {"/api/trash/stats", kGetOnly, "GET method required", &TrashController::HandleTrashStats},
          {"/api/trash/empty", kPostOnly, "POST method required",
           &TrashController::HandleTrashEmpty},
      });
}

}  // namespace vuzel
