#include "updater/update_task.h"

#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/restart.h"
#include "updater/apply.h"

namespace vuzel {

namespace {

std::mutex g_mark_mu;
bool g_in_progress = false;

std::mutex g_routines_mu;
UpdateRoutine g_update;
RestartRoutine g_restart;

}  // namespace

bool TryMarkUpdateInProgress() {
  std::lock_guard lock(g_mark_mu);
  if (g_in_progress) return false;
  g_in_progress = true;
  return true;
}

void ClearUpdateInProgress() {
  std::lock_guard lock(g_mark_mu);
  g_in_progress = false;
}

void SetUpdateRoutines(UpdateRoutine update, RestartRoutine restart) {
  std::lock_guard lock(g_routines_mu);
  g_update = std::move(update);
  g_restart = std::move(restart);
}

void StartUpdateTask(std::string baseURL, std::string runningVersion) {
  UpdateRoutine update;
  RestartRoutine restart;
  {
    std::lock_guard lock(g_routines_mu);
    update = g_update ? g_update : [version = std::move(runningVersion)](const std::string& base) {
      return ApplyUpdate(base, version);
    };
    restart = g_restart ? g_restart : [](const std::function<void()>& handedOver) {
      return RestartProcess(handedOver);
    };
  }
  std::thread([base = std::move(baseURL), update = std::move(update),
               restart = std::move(restart)] {
    Logf("[Update] アップデート処理を開始します: {}", base);
    auto deployed = update(base);
    if (!deployed.ok()) {
      Logf("[Update] 自動アップデート失敗: {}", deployed.error().message());
    } else {
      Logf("[Update] パッケージ更新が完了しました。プロセスを再起動します...");
      Deployment& d = *deployed;
      if (Status s = restart([&d] { d.Commit(); }); s) {
        d.Commit();  // a restart routine that came back after handing over
      } else {
        Logf("[Update] 再起動に失敗しました。このプロセスで待ち受けを続けます: {}",
             s.error().message());
        // Left in place, the new files would fail the next start as well.
        if (Status r = d.Rollback(); r) {
          Logf("[Update] 以前のバージョンのファイルに戻しました");
        } else {
          Logf("[Update] 以前のバージョンのファイルに戻せませんでした: {}", r.error().message());
        }
      }
    }
    ClearUpdateInProgress();
  }).detach();
}

}  // namespace vuzel
