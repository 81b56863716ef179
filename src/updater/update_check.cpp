#include "updater/update_check.h"

#include "base/json_writer.h"
#include "base/log.h"
#include "updater/latest_info.h"

namespace vuzel {

UpdateCheck CheckForUpdate(std::string_view runningVersion, const Result<std::string>& baseURL,
                           const HttpClient* client) {
  UpdateCheck check{.current = std::string(TrimVersionPrefix(runningVersion)), .latest = "unknown"};
  if (!baseURL.ok()) {
    check.error = fmt::format("アップデートサーバーの設定エラー: {}", baseURL.error().message());
    return check;
  }
  auto info = FetchLatestInfo(*baseURL, client);
  if (!info.ok()) {
    check.error = fmt::format("アップデート情報の取得に失敗しました: {}", info.error().message());
    return check;
  }
  const std::string latest(TrimVersionPrefix(info->Version));
  if (latest.empty()) {
    check.error = "latest.json に version が含まれていません";
    return check;
  }
  check.latest = latest;
  check.update_available = compareVersions(check.current, latest) < 0;
  check.released_at = info->ReleasedAt;
  check.os = std::string(UpdateOS());
  if (compareVersions(latest, check.current) < 0) {
    // A download server that offers an older release than this one has been deployed wrongly.
    check.error = fmt::format(
        "配布サーバーの更新情報 (v{}) が現在のバージョン (v{}) より古いため、更新の有無を判定できま"
        "せん。配布サーバーへのデプロイ状況を確認してください。",
        latest, check.current);
    Logf("[Update] {} (released_at: {}, base: {})", *check.error, info->ReleasedAt, *baseURL);
  }
  if (std::string path = platformDownloadPath(*info); !path.empty()) {
    check.download_url = *baseURL + path;
  }
  return check;
}

std::string UpdateCheckJSON(const UpdateCheck& check) {
  JsonWriter w;
  w.BeginObject();
  w.Member("current", check.current);
  if (check.download_url) w.Member("download_url", *check.download_url);
  if (check.error) w.Member("error", *check.error);
  w.Member("latest", check.latest);
  if (check.os) w.Member("os", *check.os);
  if (check.released_at) w.Member("released_at", *check.released_at);
  w.Member("update_available", check.update_available);
  w.EndObject();
  return std::move(w).Finish();
}

}  // namespace vuzel
