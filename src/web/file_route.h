// The file route: the bytes of any file below a root, at /images/ROOTNAME/IDX/RELATIVE/PATH.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class FileRouteController : public Controller {
 public:
  explicit FileRouteController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  // One prefix row, "/images/ROOTNAME/".
  std::vector<http::Route> Routes() override;

 private:
  void Serve(http::ResponseWriter& w, http::Request& r, std::string_view prefix);
};

}  // namespace vuzel
