#include "web/upload_controller.h"

#include <fmt/format.h>

#include "base/json_writer.h"
#include "http/multipart.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/service.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

void WriteUploadResult(JsonWriter& j, const UploadResult& u) {
  j.BeginObject()
      .Member("original_name", u.OriginalName)
      .Member("saved_name", u.SavedName)
      .Member("rel_path", u.RelPath)
      .Member("size", u.Size)
      .Member("renamed", u.Renamed)
      .EndObject();
}

}  // namespace

void UploadController::HandleUpload(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) {
    return http::WriteJSONError(w, 503, "ルートディレクトリが設定されていません",
                                http::kJsonUtf8Type);
  }
  const std::string folder = r.Query("folder");
  const bool imagesOnly = r.Query("allow_all") != "true";
  Result<std::string> boundary = http::MultipartBoundary(r.headers.Get("Content-Type"));
  if (!boundary.ok()) {
    return http::WriteJSONError(
        w, 400,
        fmt::format("マルチパートリクエストの解析に失敗しました: {}", boundary.error().message()),
        http::kJsonUtf8Type);
  }

  const Service svc(rootDir);
  http::MultipartReader parts([&r](char* buf, size_t n) { return r.ReadBody(buf, n); },
                              std::move(boundary).value());
  const ByteSource content = [&parts](char* buf, size_t n) { return parts.Read(buf, n); };
  std::vector<UploadResult> uploaded;
  std::vector<std::string> errors;
  // A part that cannot be read ends the loop; what was saved before it stays.
  for (;;) {
    Result<std::optional<http::MultipartPart>> part = parts.NextPart();
    if (!part.ok() || !part->has_value()) break;
    const std::string& fileName = (*part)->fileName;
    if (fileName.empty()) continue;  // an ordinary form field
    Result<UploadResult> saved = svc.saveUploadedStream(folder, fileName, content, imagesOnly);
    if (saved.ok()) {
      uploaded.push_back(std::move(saved).value());
    } else {
      errors.push_back(fmt::format("{}: {}", fileName, saved.error().message()));
    }
  }

  JsonWriter j;
  if (uploaded.empty() && !errors.empty()) {
    std::string joined;
    for (const std::string& e : errors) joined += (joined.empty() ? "" : ", ") + e;
    j.BeginObject().Member("error", joined).Key("errors").StringArray(errors);
    j.Member("status", "error").EndObject();
    return http::WriteJSON(w, 400, std::move(j).Finish(), http::kJsonUtf8Type);
  }
  if (uploaded.empty()) {
    return http::WriteJSONError(w, 400, "アップロードされたファイルがありません",
                                http::kJsonUtf8Type);
  }
  j.BeginObject().Member("status", "success").Key("uploaded").BeginArray();
  for (const UploadResult& u : uploaded) WriteUploadResult(j, u);
  j.EndArray();
  if (!errors.empty()) j.Key("errors").StringArray(errors);
  j.EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

std::vector<http::Route> UploadController::Routes() {
  return BindRows(
      this, {
                {"/api/upload", kPostOnly, "Method not allowed", &UploadController::HandleUpload},
            });
}

}  // namespace vuzel
