/*
 * Reports whether an update is available and starts one on request. Applying claims the
 * in-progress mark first, then resolves the base URL, then starts the task; the reply confirms the
 * start, not the outcome.
 */
#include "web/update_controller.h"

#include "base/json_writer.h"
#include "http/request.h"
#include "http/respond.h"
#include "updater/update_check.h"
#include "updater/update_task.h"
#include "updater/update_url.h"

namespace vuzel {

// The base URL result is passed on unchecked and the status is 200 either way, so a failure can
// show only in the JSON.
void UpdateController::HandleUpdateCheck(http::ResponseWriter& w, http::Request&) {
  const UpdateCheck check = CheckForUpdate(ctx().version(), getUpdateBaseURL());
  http::WriteJSON(w, 200, UpdateCheckJSON(check));
}

void UpdateController::HandleUpdateApply(http::ResponseWriter& w, http::Request&) {
  if (!TryMarkUpdateInProgress()) {
    return http::WriteJSONError(w, Error::Conflict("アップデートは既に実行中です"));
  }
  auto base = getUpdateBaseURL();
  if (!base.ok()) {
    // The mark is already claimed here; without giving it back, later requests would be refused as
    // conflicts although no task was started.
    ClearUpdateInProgress();
    return http::WriteJSONError(
        w, Error(fmt::format("アップデートサーバーの設定エラー: {}", base.error().message())));
  }
  StartUpdateTask(*base, ctx().version());
  JsonWriter j;
  j.BeginObject()
      .Member("message",
              "アップデートを開始しました。バックグラウンドで更新処理が実行されています。")
      .Member("success", true)
      .EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

// Only the check is marked public; apply names no access and takes the row's default.
std::vector<http::Route> UpdateController::Routes() {
  return BindRows(this, {
                            {"/api/update/check", kGetOnly, "Method Not Allowed",
                             &UpdateController::HandleUpdateCheck, http::Access::kPublic},
                            {"/api/update/apply", kPostOnly, "Method Not Allowed",
                             &UpdateController::HandleUpdateApply},
                        });
}

}  // namespace vuzel
