// /api/files: the file table of a folder as an HTML fragment.
#include "handlers/file_table_html.h"
#include "handlers/fragment_html.h"
#include "handlers/handler.h"
#include "handlers/listing_request.h"
#include "http/request.h"
#include "http/respond.h"

namespace vuzel {

void Handler::HandleFiles(http::ResponseWriter& w, http::Request& r) {
  std::optional<ListingRequest> req = BeginListing(*this, r, w);
  if (!req) return;
  const std::vector<FileInfo> files = req->ListFiles();
  if (files.empty()) {
    http::WriteHTML(w, NoSelectionHTML("このフォルダにはファイルが見つかりませんでした。"));
    return;
  }

  FileTableView view;
  view.rootIdx = req->rootIdx;
  view.sortBy = std::move(req->sortBy);
  view.rootName = config_->Snapshot()->Name;
  AnswerBuffer out;
  RenderFileTable(view, files, out.str());
  http::WriteHTML(w, out.str());
}

}  // namespace vuzel
