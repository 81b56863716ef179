// /api/files: the file table of a folder as an HTML fragment.
#include "handlers/file_table_html.h"
#include "handlers/fragment_html.h"
#include "handlers/handler.h"
#include "handlers/root_index.h"
#include "http/request.h"
#include "http/respond.h"
#include "images/service.h"

namespace vuzel {

// Every outcome here is an HTML fragment, so a missing root or an empty folder shows as a message
// in place of the table.
void Handler::HandleFiles(http::ResponseWriter& w, http::Request& r) {
  const int64_t rootIdx = RootIndexFromQuery(r);
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) {
    http::WriteHTML(w, NoSelectionHTML("ルートディレクトリが設定されていません"));
    return;
  }
  const std::string folder = r.Query("folder");
  std::string sortBy = r.Query("sort");
  if (sortBy.empty()) sortBy = "ascending";
  // Only the exact text "true" turns recursion on.
  const bool recursive = r.Query("recursive") == "true";

  const Service svc(rootDir);
  std::vector<FileInfo> files;
  // A folder that fails the path check leaves the list empty and so gets the same answer as a
  // folder without files.
  if (svc.ResolveSafePath(folder, true).ok()) files = svc.ListFiles(folder, sortBy, recursive);
  if (files.empty()) {
    http::WriteHTML(w, NoSelectionHTML("このフォルダにはファイルが見つかりませんでした。"));
    return;
  }

  FileTableView view;
  view.rootIdx = rootIdx;
  // Moved only now because ListFiles above still needed the key.
  view.sortBy = std::move(sortBy);
  view.rootName = config_->Snapshot()->Name;
  http::WriteHTML(w, RenderFileTable(view, files));
}

}  // namespace vuzel
