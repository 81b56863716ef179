// The route table: one row per route with the methods it accepts and its 405 text, behind the
// request guards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/mux.h"
#include "web/handler.h"

namespace vuzel {

// The rows that the Handler answers, in registration order; `rootName` names the file route.
std::vector<http::Route> HandlerRoutes(const std::shared_ptr<Handler>& handler);

// Registers the media types the file routes rely on, once per process.
void registerStandardMIMETypes();

}  // namespace vuzel
