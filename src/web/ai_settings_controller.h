// The AI assistant's settings and the check of its command-line tools.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class AISettingsController : public Controller {
 public:
  explicit AISettingsController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  // The AI assistant: its settings, command writing, the helpdesk, model list and test.
  void HandleSettingsAI(http::ResponseWriter& w, http::Request& r);
  void HandleAICheckCLI(http::ResponseWriter& w, http::Request& r);
  void saveAISettings(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
