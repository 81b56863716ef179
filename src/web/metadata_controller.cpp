/*
 * Answers a request for the metadata of one image, named by the query on GET and by a JSON body
 * otherwise. imageMetadataAnswer does the work and returns either the finished JSON or an error;
 * HandleImageMetadata only writes that out. Both ways of asking fill the same record first, so the
 * checks after it are shared.
 */
#include "web/metadata_controller.h"

#include "base/json_reader.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/service.h"
#include "media/metadata.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

// A request body names one path; anything near this size is not a metadata request.
constexpr size_t kMetadataBodyLimit = 1 << 20;

struct MetadataRequest {
  int64_t rootIdx = 0;
  std::string path;
};

// Read, parse and field errors come back as they are; the caller replaces them all with one
// message.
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

void MetadataController::HandleImageMetadata(http::ResponseWriter& w, http::Request& r) {
  Result<std::string> answer = imageMetadataAnswer(r);
  if (!answer.ok()) return http::WriteJSONError(w, answer.error(), http::kJsonUtf8Type);
  http::WriteJSON(w, 200, *answer, http::kJsonUtf8Type);
}

Result<std::string> MetadataController::imageMetadataAnswer(http::Request& r) const {
  MetadataRequest req;
  if (r.method == "GET") {
    req.rootIdx = RootIndexFromQuery(r);
    req.path = r.Query("path");
  } else {
    Result<MetadataRequest> body = readMetadataBody(r);
    if (!body.ok()) return Error::Invalid("不正なJSONリクエストです");
    req = std::move(body).value();
  }
  // Trimmed before the empty test, so a path of blanks alone is refused as missing.
  const std::string relPath(TrimSpace(req.path));
  if (relPath.empty()) return Error::Invalid("画像パスが指定されていません");
  // An index that names no root gives an empty directory, which must be caught before a Service is
  // built on it.
  const std::string rootDir = GetImagesDirByIndex(req.rootIdx);
  if (rootDir.empty()) return Error::Invalid("指定されたルートディレクトリが見つかりません");
  Result<ImageMetadataResult> meta = Service(rootDir).GetImageMetadata(relPath);
  if (!meta.ok()) {
    // Whatever kind the cause had, the answer carries kInternal; the cause stays readable in the
    // message.
    return Wrapf(meta.error(), "メタデータの取得に失敗しました: {}", meta.error().message())
        .WithKind(ErrorKind::kInternal);
  }
  return ImageMetadataJSON(*meta);
}

std::vector<http::Route> MetadataController::Routes() {
  return BindRows(this, {
                            {"/api/images/metadata", kGetOrPost, "GET or POST method required",
                             &MetadataController::HandleImageMetadata},
                        });
}

}  // namespace vuzel
