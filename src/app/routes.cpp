/*
 * Builds the request path of the web server. RouteTable fills a mux with the rows of the feature
 * controllers and then the server's own endpoints, and SetupRoutes wraps that mux in the guards. A
 * request passes compression, the host check, the login check and the CSRF check before the mux
 * picks its handler. The controllers are kept in the Server and share one WebContext, so they
 * outlast a single call of RouteTable.
 */
#include "app/routes.h"

#include <mutex>

#include "app/server.h"
#include "base/log.h"
#include "http/gzip_writer.h"
#include "http/mime.h"
#include "web/actions_controller.h"
#include "web/ai_controller.h"
#include "web/ai_settings_controller.h"
#include "web/auth.h"
#include "web/browse_controller.h"
#include "web/csrf.h"
#include "web/downloads_controller.h"
#include "web/file_ops_controller.h"
#include "web/file_route.h"
#include "web/host_guard.h"
#include "web/image_edit_controller.h"
#include "web/login_controller.h"
#include "web/metadata_controller.h"
#include "web/pages_controller.h"
#include "web/settings_controller.h"
#include "web/thumbnail_controller.h"
#include "web/trash_controller.h"
#include "web/update_controller.h"
#include "web/upload_controller.h"

namespace vuzel {

namespace {

// Both views point into string literals, so the table needs no storage of its own.
struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

// These win over the system's own associations.
constexpr MimeEntry kStandardMimeTypes[] = {
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".m4v", "video/mp4"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".svg", "image/svg+xml"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
};

}  // namespace

// Later calls do nothing, even if an entry failed the first time: a failure is logged and the loop
// goes on to the next extension.
void registerStandardMIMETypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& e : kStandardMimeTypes) {
      if (Status s = http::RegisterMimeType(e.ext, e.type); !s) {
        Logf("MIMEタイプ登録エラー ({} -> {}): {}", e.ext, e.type, s.error().message());
      }
    }
  });
}

// RouteTable registers rows in the order of this list. A new controller has to be added here, or
// its routes never reach the mux.
std::vector<std::unique_ptr<Controller>> MakeControllers(const std::shared_ptr<WebContext>& ctx) {
  std::vector<std::unique_ptr<Controller>> all;
  all.push_back(std::make_unique<FileRouteController>(ctx));
  all.push_back(std::make_unique<PagesController>(ctx));
  all.push_back(std::make_unique<LoginController>(ctx));
  all.push_back(std::make_unique<BrowseController>(ctx));
  all.push_back(std::make_unique<MetadataController>(ctx));
  all.push_back(std::make_unique<ImageEditController>(ctx));
  all.push_back(std::make_unique<ActionsController>(ctx));
  all.push_back(std::make_unique<ThumbnailController>(ctx));
  all.push_back(std::make_unique<SettingsController>(ctx));
  all.push_back(std::make_unique<UpdateController>(ctx));
  all.push_back(std::make_unique<FileOpsController>(ctx));
  all.push_back(std::make_unique<UploadController>(ctx));
  all.push_back(std::make_unique<TrashController>(ctx));
  all.push_back(std::make_unique<DownloadsController>(ctx));
  all.push_back(std::make_unique<AISettingsController>(ctx));
  all.push_back(std::make_unique<AIController>(ctx));
  return all;
}

std::shared_ptr<http::Mux> Server::RouteTable() {
  registerStandardMIMETypes();
  auto mux = std::make_shared<http::Mux>();
  // Built once and then reused, so calling RouteTable again yields a new mux over the same
  // controllers.
  if (controllers_.empty()) controllers_ = MakeControllers(ctx_);
  for (const auto& controller : controllers_) {
    for (http::Route& route : controller->Routes()) mux->Handle(std::move(route));
  }
  // Turns a private member handler into a mux handler. It captures the raw `this`, so the Server
  // must outlive every mux made here.
  auto own = [this](void (Server::*method)(http::ResponseWriter&, http::Request&)) {
    return [this, method](http::ResponseWriter& w, http::Request& r) { (this->*method)(w, r); };
  };
  // Of the three rows added here, only ping is marked public.
  mux->Handle({"/api/ping", kAnyMethod, "", own(&Server::HandlePing), http::Access::kPublic});
  mux->Handle({"/api/version", kAnyMethod, "", own(&Server::HandleVersion)});
  mux->Handle({"/api/shutdown", kPostOnly, "Method not allowed", own(&Server::HandleShutdown)});
  return mux;
}

// The innermost lambda holds a share of the mux, which keeps the table alive for as long as the
// returned handler exists.
http::HandlerFunc Server::SetupRoutes() {
  std::shared_ptr<const http::Mux> mux = RouteTable();
  // Outermost, so that every text answer (pages, fragments, JSON, the guards' refusals) can go out
  // compressed.
  return http::Gzip(HostGuard(
      config_, AuthGuard(ctx_, mux, CSRFGuard([mux](http::ResponseWriter& w, http::Request& r) {
                           mux->ServeHTTP(w, r);
                         }))));
}

}  // namespace vuzel
