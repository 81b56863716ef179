// /api/images/metadata: file facts, EXIF data and AI generation parameters of one image as JSON.
#include "handlers/handler.h"
#include "handlers/root_index.h"
#include "http/request.h"
#include "http/respond.h"
#include "images/metadata.h"
#include "images/service.h"
#include "util/json_reader.h"
#include "util/strings.h"

namespace vuzel {

namespace {

// A request body names one path; anything near this size is not a metadata request.
constexpr size_t kMetadataBodyLimit = 1 << 20;

// The defaults are root 0 and an empty path; HandleImageMetadata refuses the latter.
struct MetadataRequest {
  int64_t rootIdx = 0;
  std::string path;
};

// Read, parse and field errors all come back as an error, which the caller turns into the same 400
// answer.
Result<MetadataRequest> readMetadataBody(http::Request& r) {
  Result<std::string> body = r.ReadAllBody(kMetadataBodyLimit);
  if (!body.ok()) return body.error();
  Result<json::Value> parsed = json::Parse(*body);
  if (!parsed.ok()) return parsed.error();
  MetadataRequest req;
  Status s =
      json::ReadObject(*parsed, "MetadataRequest",
                       {{"root_idx", json::Bind(req.rootIdx)}, {"path", json::Bind(req.path)}});
  if (!s.ok()) return s.error();
  return req;
}

}  // namespace

// GET takes the root index and path from the query, POST from a JSON body; both fill the same
// MetadataRequest, so the checks below serve either. Each failed step writes its answer and
// returns, so only one goes out.
void Handler::HandleImageMetadata(http::ResponseWriter& w, http::Request& r) {
  MetadataRequest req;
  if (r.method == "GET") {
    req.rootIdx = RootIndexFromQuery(r);
    req.path = r.Query("path");
  } else if (r.method == "POST") {
    Result<MetadataRequest> body = readMetadataBody(r);
    if (!body.ok()) {
      http::WriteJSONError(w, 400, "不正なJSONリクエストです", http::kJsonUtf8Type);
      return;
    }
    req = std::move(body).value();
  } else {
    http::WriteText(w, 405, "GET or POST method required");
    return;
  }

  // Trimmed before the test, so a path of blanks counts as missing.
  const std::string relPath(TrimSpace(req.path));
  if (relPath.empty()) {
    http::WriteJSONError(w, 400, "画像パスが指定されていません", http::kJsonUtf8Type);
    return;
  }
  const std::string rootDir = GetImagesDirByIndex(req.rootIdx);
  if (rootDir.empty()) {
    http::WriteJSONError(w, 400, "指定されたルートディレクトリが見つかりません",
                         http::kJsonUtf8Type);
    return;
  }
  // Bad input was answered with 400 above; a failure inside the service becomes a 500 that carries
  // its message.
  Result<ImageMetadataResult> meta = Service(rootDir).GetImageMetadata(relPath);
  if (!meta.ok()) {
    http::WriteJSONError(w, 500, "メタデータの取得に失敗しました: " + meta.error().message(),
                         http::kJsonUtf8Type);
    return;
  }
  http::WriteJSON(w, 200, ImageMetadataJSON(*meta), http::kJsonUtf8Type);
}

}  // namespace vuzel
