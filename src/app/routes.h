// The route table: every controller with its rows, behind the request guards.
#pragma once

#include <memory>
#include <vector>

#include "web/controller.h"
#include "web/web_context.h"

namespace vuzel {

// One controller per feature of the web interface, sharing `ctx`.
std::vector<std::unique_ptr<Controller>> MakeControllers(const std::shared_ptr<WebContext>& ctx);

// Registers the media types the file routes rely on, once per process.
void registerStandardMIMETypes();

}  // namespace vuzel
