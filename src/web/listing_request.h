// What /api/images and /api/files share before they render: the root, the folder and how to list
// it, read from the query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/service.h"

namespace vuzel {

class WebContext;

namespace http {
class Request;
class ResponseWriter;
}  // namespace http

struct ListingRequest {
  int64_t rootIdx = 0;
  std::string folder;
  std::string sortBy;  // "ascending" when not given
  bool recursive = false;
  Service service;
  bool folderAllowed = false;  // a refused folder lists nothing

  // The listing from entry `skip` on (0 for the first step): at most kMaxListedEntries entries,
  // and how many there are in all. A refused folder lists nothing.
  ImagePage ListImagesPage(size_t skip) const;
  FilePage ListFilesPage(size_t skip) const;
};

// The optional "more" and "limit" keys of a listing: how many entries the page already shows,
// and how many it wants at most. Only plain decimal numbers count; anything else is the request
// without the key (0).
size_t CountKey(std::string_view text);

// Reads the listing query. When the root index names no root, answers the no-root fragment and
// returns nothing.
std::optional<ListingRequest> BeginListing(const WebContext& h, const http::Request& r,
                                           http::ResponseWriter& w);

}  // namespace vuzel
