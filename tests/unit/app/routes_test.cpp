#include <gtest/gtest.h>

#include "app/routes.h"
#include "app/server.h"
#include "app/shutdown_queue.h"
#include "http/mime.h"
#include "web/web_context.h"

namespace vuzel {
namespace {

TEST(StandardMimeTypes, RegisteredTypesServeTheFrontEndAndMedia) {
  registerStandardMIMETypes();
  registerStandardMIMETypes();  // a second call changes nothing
  struct Case {
    const char* ext;
    const char* want;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".m4a", "audio/mp4"},
      {".MP4", "video/mp4"},
      {".webm", "video/webm"},
      {".flac", "audio/flac"},
      {".png", "image/png"},  // the engine's own table still answers the rest
  };
  for (const auto& c : cases) EXPECT_EQ(http::MimeTypeByExtension(c.ext), c.want) << c.ext;
}

// The rows that need no session, judged on the clean form of the path, so that one climbing out
// of a public prefix is not public.
TEST(RouteTable, PublicRowsAreTheLoginTheFrontEndThePingAndTheUpdateCheck) {
  Config config;
  auto store = std::make_shared<ConfigStore>(config);
  auto ctx = std::make_shared<WebContext>("default", "v1.30.0", store);
  Server server(store, ctx, "v1.30.0", std::make_shared<ShutdownQueue>());
  const std::shared_ptr<http::Mux> table = server.RouteTable();
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"/login", true},
      {"/api/login", true},
      {"/api/ping", true},
      {"/api/update/check", true},
      {"/static/app.js", true},
      {"/static/", true},
      {"/static//app.js", true},
      {"/static", false},
      {"/", false},
      {"/login/", false},
      {"/api/logout", false},
      {"/api/version", false},
      {"/api/ping/x", false},
      {"/images/default/0/a.png", false},
      {"/static/../api/version", false},
      {"/static/./../images/default/0/a.png", false},
      {"/static/x/../../settings", false},
      {"/static/../static/app.js", true},
  };
  for (const auto& c : cases) EXPECT_EQ(table->IsPublic(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace vuzel
