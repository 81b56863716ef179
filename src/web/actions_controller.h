// Custom actions: the lists, and running one on a file or a folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "actions/action_exec.h"
#include "base/context.h"
#include "platform/exec.h"
#include "web/controller.h"

namespace vuzel {

class ActionsController : public Controller {
 public:
  explicit ActionsController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleActionExecute(http::ResponseWriter& w, http::Request& r);
  void HandleActions(http::ResponseWriter& w, http::Request& r);
  void HandleFolderActionExecute(http::ResponseWriter& w, http::Request& r);
  void HandleFolderActions(http::ResponseWriter& w, http::Request& r);
  void executeAction(ActionKind kind, http::ResponseWriter& w, http::Request& r);
  // This process's environment with the configured custom paths first in PATH.
  std::vector<std::string> getEnhancedEnv() const;
  // A shell command with getEnhancedEnv(), in `dir` when not empty, killed when `ctx` ends.
  Command prepareCommand(ContextPtr ctx, std::string_view command, std::string dir) const;
};

}  // namespace vuzel
