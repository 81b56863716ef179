// Login and logout (JSON) and the login page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

// Keeps no login state of its own: sessions and the limiter come from the shared context, and the
// private handlers are reached through the rows from Routes.
class LoginController : public Controller {
 public:
  explicit LoginController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleLoginPage(http::ResponseWriter& w, http::Request& r);
  void HandleLogin(http::ResponseWriter& w, http::Request& r);
  void HandleLogout(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
