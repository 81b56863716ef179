/*
 * Prepares a folder listing from the query and then lists it one page at a time. BeginListing
 * builds the request and decides once whether the folder is allowed. The two page methods rely on
 * that flag and do not check the path again.
 */
#include "web/listing_request.h"

#include "http/request.h"
#include "http/respond.h"
#include "web/fragment_html.h"
#include "web/root_index.h"
#include "web/web_context.h"

namespace vuzel {

ImagePage ListingRequest::ListImagesPage(size_t skip) const {
  if (!folderAllowed) return {};
  return service.ListImagesPage(folder, sortBy, recursive, skip);
}

FilePage ListingRequest::ListFilesPage(size_t skip) const {
  if (!folderAllowed) return {};
  return service.ListFilesPage(folder, sortBy, recursive, skip);
}

size_t CountKey(std::string_view text) {
  // Nine digits at most: the largest result is 999999999, so the sum below cannot overflow even a
  // 32-bit size_t.
  if (text.empty() || text.size() > 9) return 0;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

std::optional<ListingRequest> BeginListing(const WebContext& h, const http::Request& r,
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
  // Needs the built service, so it is set last. A refused folder still gives a request, not an
  // error.
  req.folderAllowed = req.service.ResolveSafePath(req.folder, true).ok();
  return req;
}

}  // namespace vuzel
