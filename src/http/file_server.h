// A standard static-file server: GET and HEAD, media type by extension then by sniffing,
// Last-Modified and the conditional headers, single and multiple byte ranges, index.html,
// directory listings, and streaming from the file without buffering it whole.
#pragma once

#include <ctime>
#include <string>

#include "http/request.h"
#include "http/response.h"

namespace vuzel::http {

// Serves `name` (a clean "/"-rooted path) below the directory `root`, with the redirects of a
// standard file server (".../index.html" to ".../", a directory without its trailing "/").
void ServeFileFromDir(ResponseWriter& w, Request& r, const std::string& root,
                      const std::string& name);

// Serves one already opened regular file: ranges, conditional requests, content type.
// `name` supplies the extension for the media type.
void ServeContent(ResponseWriter& w, Request& r, const std::string& name, int fd, int64_t size,
                  std::time_t mtime);

// A handler that strips `prefix` from the request path and serves the rest from `root`.
HandlerFunc FileServer(std::string root, std::string prefix);

}  // namespace vuzel::http
