// /api/folders/bulk-rename/preview and /execute: renaming the files of a folder by a pattern.
#include "base/json_writer.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/bulk_rename.h"
#include "library/service.h"
#include "web/handler.h"
#include "web/json_body.h"

namespace vuzel {

// Both routes share this body; execute picks the Service call and whether a count is reported. The
// JSON fields are read straight into opt, and the root index must name a directory before a
// Service is built on it.
void Handler::handleBulkRename(http::ResponseWriter& w, http::Request& r, bool execute) {
  int64_t rootIdx = 0;
  BulkRenameOptions opt;
  if (!ReadJSONBody(r, "folderBulkRenameRequest",
                    {{"root_idx", json::Bind(rootIdx)},
                     {"folder", json::Bind(opt.Folder)},
                     {"pattern", json::Bind(opt.Pattern)},
                     {"replacement", json::Bind(opt.Replacement)},
                     {"use_regex", json::Bind(opt.UseRegex)},
                     {"case_insensitive", json::Bind(opt.CaseInsensitive)},
                     {"include_ext", json::Bind(opt.IncludeExt)},
                     {"target_scope", json::Bind(opt.TargetScope)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです", http::kJsonUtf8Type);
  }
  // An empty string is how an index without a root shows up; stopping here keeps Service from
  // being built on an empty path.
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) {
    return http::WriteJSONError(w, 400, "指定されたルートディレクトリが見つかりません",
                                http::kJsonUtf8Type);
  }
  const Service svc(rootDir);
  const BulkRenameOutcome done = execute ? svc.ExecuteBulkRename(opt) : svc.PreviewBulkRename(opt);
  JsonWriter j;
  j.BeginObject();
  // Err converts to true on success, so this branch is the refusal. It still carries the result
  // beside the message, and leaves out success and renamed_count.
  if (!done.Err) {
    j.Member("error", done.Err.error().message()).Key("result");
    WriteJson(j, done.Result);
    j.EndObject();
    return http::WriteJSON(w, 400, std::move(j).Finish(), http::kJsonUtf8Type);
  }
  // Only an execution has the top-level renamed_count; a preview's answer holds just result and
  // success.
  if (execute) j.Member("renamed_count", done.Result.RenamedCount);
  j.Key("result");
  WriteJson(j, done.Result);
  j.Member("success", true).EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

void Handler::HandleFolderBulkRenamePreview(http::ResponseWriter& w, http::Request& r) {
  handleBulkRename(w, r, false);
}

void Handler::HandleFolderBulkRenameExecute(http::ResponseWriter& w, http::Request& r) {
  handleBulkRename(w, r, true);
}

}  // namespace vuzel
