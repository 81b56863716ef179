// Upload of files into a folder (multipart, streamed to disk).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class UploadController : public Controller {
 public:
  explicit UploadController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleUpload(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
