// Image edits: rotation in place; padded, whitened and WebP copies; saving the editor's canvas.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class ImageEditController : public Controller {
 public:
  explicit ImageEditController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleImageRotate(http::ResponseWriter& w, http::Request& r);
  void HandleImageSave(http::ResponseWriter& w, http::Request& r);
  void HandleImageConvertToWebP(http::ResponseWriter& w, http::Request& r);
  void HandleImagePad(http::ResponseWriter& w, http::Request& r);
  void HandleImageWhiten(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
