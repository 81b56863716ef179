// The AI assistant: command writing, the helpdesk, the model list, the test of a profile and the
// built-in guide.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class AIController : public Controller {
 public:
  explicit AIController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleAIGenerateCommand(http::ResponseWriter& w, http::Request& r);
  void HandleAIHelpdesk(http::ResponseWriter& w, http::Request& r);
  void HandleAIModels(http::ResponseWriter& w, http::Request& r);
  void HandleAITest(http::ResponseWriter& w, http::Request& r);
  // The built-in guide, read-only: the page list, or one page's Markdown.
  void HandleAIGuide(http::ResponseWriter& w, http::Request& r);
  // The profile by id, or the active one when `id` is empty; it must exist and be ready.
  Result<AIProviderProfile> readyAIProfile(const std::string& id) const;
};

}  // namespace vuzel
