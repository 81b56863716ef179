#include "web/file_route.h"

#include "base/path.h"
#include "http/file_server.h"
#include "http/mime.h"
#include "http/mux.h"
#include "http/request.h"
#include "http/respond.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

// Chromium refuses to show a PDF in a sandboxed document, and its viewer runs the file's scripts
// away from our origin anyway.
bool IsPDFName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (name.empty() || name.back() == '/' || dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  return ext.find('/') == std::string_view::npos &&
         http::MimeTypeByExtension(ext) == "application/pdf";
}

}  // namespace

std::vector<http::Route> FileRouteController::Routes() {
  std::string prefix = "/images/" + ctx().rootName() + "/";
  return {{prefix, kAnyMethod, "",
           [this, prefix](http::ResponseWriter& w, http::Request& r) { Serve(w, r, prefix); }}};
}

void FileRouteController::Serve(http::ResponseWriter& w, http::Request& r,
                                std::string_view prefix) {
  std::string_view rest = r.path;
  if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  // The index text, then the path below that root; without the "/" after the index there is
  // no file to name.
  const size_t slash = rest.find('/');
  if (rest.empty() || slash == std::string_view::npos) {
    http::WriteText(w, 404, "404 page not found");
    return;
  }
  const std::string rootDir = GetImagesDirByIndex(ParseRootIndex(rest.substr(0, slash)));
  const std::string_view name = rest.substr(slash);
  if (rootDir.empty() || HasNulByte(name)) {
    http::WriteText(w, 404, "404 page not found");
    return;
  }
  // Cleaned again here so that no request path, however it reached us, climbs above the root.
  const std::string clean = http::CleanURLPath(name);
  // The files are anyone's content, served from the origin that holds the API and the session:
  // an SVG or HTML file opened here must stay an inert document, never a page whose scripts
  // act for the user. An <img> or <video> of the library is not affected.
  if (!IsPDFName(clean)) w.Header().Set("Content-Security-Policy", "sandbox");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  http::ServeFileFromDir(w, r, rootDir, clean);
}

}  // namespace vuzel
