// Image metadata: file facts, EXIF data and AI generation parameters of one image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class MetadataController : public Controller {
 public:
  explicit MetadataController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleImageMetadata(http::ResponseWriter& w, http::Request& r);
  Result<std::string> imageMetadataAnswer(http::Request& r) const;
};

}  // namespace vuzel
