// Settings sections saved by the settings page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/restart_once.h"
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

  // One restart at a time: claimed when a restart is answered, given back when it fails.
  std::shared_ptr<RestartOnce> restart_ = std::make_shared<RestartOnce>();
};

}  // namespace vuzel
