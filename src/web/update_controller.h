// Self-update: the check against the download server and the background update.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class UpdateController : public Controller {
 public:
  explicit UpdateController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleUpdateCheck(http::ResponseWriter& w, http::Request& r);
  void HandleUpdateApply(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
