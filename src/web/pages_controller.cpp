#include "web/pages_controller.h"

#include "ai/profiles.h"
#include "base/fs_ops.h"
#include "config/bind_address.h"
#include "http/file_server.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"
#include "platform/env_path.h"
#include "web/pages.h"
#include "web/static_dir.h"

namespace vuzel {

namespace {

void RenderPage(const WebContext& h, http::ResponseWriter& w, const std::string& file) {
  const std::string path = GetStaticDir() + "/" + file;
  auto text = fsops::ReadFile(path);
  if (!text.ok()) {
    http::WriteText(w, 500, "Failed to parse template: " + text.error().message());
    return;
  }
  TemplateData data = getSettingsTemplateData(h);
  auto page = RenderTemplateText(file, *text, data);
  if (!page.ok()) {
    // A template that does not parse and one that fails to fill both end here: nothing of the
    // page has been sent yet.
    http::WriteText(w, 500, "Failed to parse template: " + page.error().message());
    return;
  }
  http::SetNoCache(w);
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(*page);
}

}  // namespace

void PagesController::HandleIndex(http::ResponseWriter& w, http::Request& r) {
  if (r.path != "/") {
    http::WriteText(w, 404, "404 page not found");
    return;
  }
  RenderPage(ctx(), w, "index.html");
}

void PagesController::HandleSettingsPage(http::ResponseWriter& w, http::Request&) {
  RenderPage(ctx(), w, "settings.html");
}

std::vector<http::Route> PagesController::Routes() {
  std::vector<http::Route> routes =
      BindRows(this, {
                         {"/", kAnyMethod, "", &PagesController::HandleIndex},
                         {"/settings", kAnyMethod, "", &PagesController::HandleSettingsPage},
                     });
  // The front-end must always see its newest files; the login page needs them too.
  http::HandlerFunc files = http::FileServer(GetStaticDir(), "/static");
  routes.push_back({"/static/", kAnyMethod, "",
                    [files](http::ResponseWriter& w, http::Request& r) {
                      http::SetNoCache(w);
                      files(w, r);
                    },
                    http::Access::kPublic});
  return routes;
}

}  // namespace vuzel
