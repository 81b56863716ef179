// The pages: the library view at "/" (also the answer to every path no route takes) and the
// settings page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class PagesController : public Controller {
 public:
  explicit PagesController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  // Pages: the library view at "/" (also the 404 of every path no route takes) and the settings.
  void HandleIndex(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsPage(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
