// The file route: the bytes of any file below a root, at /images/ROOTNAME/IDX/RELATIVE/PATH.
#pragma once

#include <memory>
#include <string>

#include "http/response.h"
#include "web/handler.h"

namespace vuzel {

// The handler for the route pattern `prefix` ("/images/default/").
http::HandlerFunc FileRoute(std::shared_ptr<Handler> handler, std::string prefix);

}  // namespace vuzel
