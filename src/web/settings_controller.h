// Settings sections saved by the settings page.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class SettingsController : public Controller {
 public:
  explicit SettingsController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleSettingsDirectory(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsActions(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsFolderActions(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsSystem(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsPath(http::ResponseWriter& w, http::Request& r);

  std::atomic<bool> restarting_{false};  // a restart has been answered and is under way
};

}  // namespace vuzel
