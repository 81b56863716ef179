/*
 * Turns the query of a folder listing into a ListingRequest, or answers the request itself when
 * the root index yields no directory. BeginListing checks the folder once and keeps the verdict in
 * folderAllowed, which both list methods consult before they ask the service.
 */
#include "handlers/listing_request.h"

#include "handlers/fragment_html.h"
#include "handlers/handler.h"
#include "handlers/root_index.h"
#include "http/request.h"
#include "http/respond.h"

namespace vuzel {

std::vector<ImageInfo> ListingRequest::ListImages() const {
  if (!folderAllowed) return {};
  return service.ListImages(folder, sortBy, recursive);
}

std::vector<FileInfo> ListingRequest::ListFiles() const {
  if (!folderAllowed) return {};
  return service.ListFiles(folder, sortBy, recursive);
}

std::optional<ListingRequest> BeginListing(const Handler& h, const http::Request& r,
                                           http::ResponseWriter& w) {
  const int64_t rootIdx = RootIndexFromQuery(r);
  std::string rootDir = h.GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) {
    http::WriteHTML(w, NoSelectionHTML("ルートディレクトリが設定されていません"));
    return std::nullopt;
  }
  std::string sortBy = r.Query("sort");
  if (sortBy.empty()) sortBy = "ascending";
  ListingRequest req{rootIdx, r.Query("folder"), std::move(sortBy), r.Query("recursive") == "true",
                     Service(std::move(rootDir))};
  // A refused folder still yields a request; its listings are then empty. Only nullopt means that
  // an answer was already written.
  req.folderAllowed = req.service.ResolveSafePath(req.folder, true).ok();
  return req;
}

}  // namespace vuzel
