// /api/files: the file table of a folder as an HTML fragment; /api/files/rename.
#include "base/fs_ops.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/file_ops.h"
#include "library/service.h"
#include "web/file_table_html.h"
#include "web/fragment_html.h"
#include "web/handler.h"
#include "web/json_body.h"
#include "web/listing_request.h"
#include "web/root_index.h"

namespace vuzel {

// When BeginListing returns no request, the handler leaves without writing anything itself. The
// total header is set before any of the body, so both the empty-folder message and the table carry
// it.
void Handler::HandleFiles(http::ResponseWriter& w, http::Request& r) {
  std::optional<ListingRequest> req = BeginListing(*this, r, w);
  if (!req) return;
  const FilePage page = req->ListFilesPage(CountKey(r.Query("more")));
  // As for the grid: the page reaches the files past the first thousand with "more".
  w.Header().Set("X-Vuzel-File-Total", std::to_string(page.total));
  // A reference into `page`, which lives until the function returns, so the list is not copied.
  const std::vector<FileInfo>& files = page.files;
  if (files.empty()) {
    http::WriteHTML(w, NoSelectionHTML("このフォルダにはファイルが見つかりませんでした。"));
    return;
  }

  FileTableView view;
  view.rootIdx = req->rootIdx;
  // The listing has already been read, so the sort key can be moved out; `req->sortBy` must not be
  // read after this line.
  view.sortBy = std::move(req->sortBy);
  view.rootName = config_->Snapshot()->Name;
  // The buffer goes back to the pool when the function returns, so the text has to be handed over
  // while `out` still lives.
  AnswerBuffer out;
  RenderFileTable(view, files, out.str());
  http::WriteHTML(w, out.str());
}

// The checks run in order and each failure answers 400 and returns, so RenameFile is reached only
// with a non-empty path, an acceptable name and an existing root.
void Handler::HandleFileRename(http::ResponseWriter& w, http::Request& r) {
  int64_t rootIdx = 0;
  std::string path;
  std::string newName;
  if (!ReadJSONBody(r, "fileRenameRequest",
                    {{"root_idx", json::Bind(rootIdx)},
                     {"path", json::Bind(path)},
                     {"new_name", json::Bind(newName)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです", http::kJsonUtf8Type);
  }
  // Trimmed before the checks, so a path of nothing but spaces counts as missing, and `old_path`
  // in the answer is the trimmed form.
  path = TrimSpace(path);
  newName = TrimSpace(newName);
  if (path.empty()) {
    return http::WriteJSONError(w, 400, "変更対象のファイルが指定されていません",
                                http::kJsonUtf8Type);
  }
  if (!IsAcceptableName(newName, kFileNameRules)) {
    return http::WriteJSONError(w, 400, kBadFileNameMessage, http::kJsonUtf8Type);
  }
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) {
    return http::WriteJSONError(w, 400, "指定されたルートディレクトリが見つかりません",
                                http::kJsonUtf8Type);
  }
  Result<std::string> newPath = Service(rootDir).RenameFile(path, newName);
  if (!newPath.ok()) {
    return http::WriteJSONError(w, 400, newPath.error().message(), http::kJsonUtf8Type);
  }
  // Both new values come from the path that RenameFile returned, not from the request: "a/c.png"
  // gives the name "c.png".
  JsonWriter j;
  j.BeginObject()
      .Member("new_name", std::string(PathBase(*newPath)))
      .Member("new_path", *newPath)
      .Member("old_path", path)
      .Member("success", true)
      .EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

}  // namespace vuzel
