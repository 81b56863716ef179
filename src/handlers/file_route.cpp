#include "handlers/file_route.h"

#include "handlers/root_index.h"
#include "http/file_server.h"
#include "http/mux.h"
#include "http/request.h"
#include "http/respond.h"
#include "util/path.h"

namespace vuzel {

http::HandlerFunc FileRoute(std::shared_ptr<Handler> handler, std::string prefix) {
  return [handler = std::move(handler), prefix = std::move(prefix)](http::ResponseWriter& w,
                                                                    http::Request& r) {
    std::string_view rest = r.path;
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    // The index text, then the path below that root; without the "/" after the index there is
    // no file to name.
    const size_t slash = rest.find('/');
    if (rest.empty() || slash == std::string_view::npos) {
      http::WriteText(w, 404, "404 page not found");
      return;
    }
    const std::string rootDir = handler->GetImagesDirByIndex(ParseRootIndex(rest.substr(0, slash)));
    const std::string_view name = rest.substr(slash);
    if (rootDir.empty() || HasNulByte(name)) {
      http::WriteText(w, 404, "404 page not found");
      return;
    }
    // Cleaned again here so that no request path, however it reached us, climbs above the root.
    http::ServeFileFromDir(w, r, rootDir, http::CleanURLPath(name));
  };
}

}  // namespace vuzel
