// Thumbnails of library images for the grid and the viewer, kept in the user's cache folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class ThumbnailController : public Controller {
 public:
  explicit ThumbnailController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleThumbnail(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
