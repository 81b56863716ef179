/*
 * Takes a multipart upload and stores its files in a folder under one configured root.
 * HandleUpload checks the root and the boundary first, then walks the parts in order and passes
 * each file's bytes to the library service as they are read from the request, so no whole file is
 * gathered here. Results and failures collect in two lists, and only after the last part do these
 * decide the answer: 200 when at least one file was saved, otherwise 400.
 */
#include "web/upload_controller.h"

#include <fmt/format.h>

#include "base/record_fields.h"
#include "http/multipart.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/service.h"
#include "web/json_body.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

// Every file failed: all the reasons, joined and one by one.
struct UploadFailure {
  std::string Error;
  std::vector<std::string> Errors;
  std::string Outcome = "error";

  static constexpr std::string_view kRecordName = "UploadFailure";
  static constexpr auto Fields() {
    using F = UploadFailure;
    return std::tuple(Field("Error", "error", &F::Error), Field("Errors", "errors", &F::Errors),
                      Field("Outcome", "status", &F::Outcome));
  }
};

// Some files saved; the reasons of those that failed, when any did.
struct UploadSuccess {
  std::string Outcome = "success";
  std::vector<UploadResult> Uploaded;
  std::vector<std::string> Errors;

  static constexpr std::string_view kRecordName = "UploadSuccess";
  static constexpr auto Fields() {
    using S = UploadSuccess;
    // An upload without failures sends no "errors" key at all.
    return std::tuple(Field("Outcome", "status", &S::Outcome),
                      Field("Uploaded", "uploaded", &S::Uploaded),
                      Field("Errors", "errors", &S::Errors, Omit::kEmpty));
  }
};

}  // namespace

void UploadController::HandleUpload(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) {
    return http::WriteJSONError(w, 503, "ルートディレクトリが設定されていません",
                                http::kJsonUtf8Type);
  }
  const std::string folder = r.Query("folder");
  // Only the exact text "true" lifts the limit; a missing value, "1" or "TRUE" keeps it.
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
  // One source serves all files: it reads from whichever part NextPart last moved to, and refers
  // to parts, so it must not outlive this call.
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

  if (uploaded.empty() && !errors.empty()) {
    std::string joined;
    // Each entry starts with a file name and ": ", so joined is empty only before the first: two
    // failures give "a.png: x, b.png: y".
    for (const std::string& e : errors) joined += (joined.empty() ? "" : ", ") + e;
    return WriteJSONRecord(w, 400,
                           UploadFailure{.Error = std::move(joined), .Errors = std::move(errors)},
                           http::kJsonUtf8Type);
  }
  // Both lists are empty here: the form held no file, or reading failed before the first one was
  // handled.
  if (uploaded.empty()) {
    return http::WriteJSONError(w, 400, "アップロードされたファイルがありません",
                                http::kJsonUtf8Type);
  }
  WriteJSONRecord(w, 200,
                  UploadSuccess{.Uploaded = std::move(uploaded), .Errors = std::move(errors)},
                  http::kJsonUtf8Type);
}

std::vector<http::Route> UploadController::Routes() {
  return BindRows(
      this, {
                {"/api/upload", kPostOnly, "Method not allowed", &UploadController::HandleUpload},
            });
}

}  // namespace vuzel
