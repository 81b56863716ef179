#include "app/routes.h"

#include <mutex>

#include "app/server.h"
#include "base/log.h"
#include "http/file_server.h"
#include "http/gzip_writer.h"
#include "http/mime.h"
#include "http/respond.h"
#include "web/file_route.h"
#include "web/static_dir.h"

namespace vuzel {

namespace {

using http::Methods;

constexpr Methods kAny{};
constexpr Methods kPost{Methods::kPost};
constexpr Methods kGet{Methods::kGet};
constexpr Methods kDelete{Methods::kDelete};
constexpr Methods kGetPost{Methods::kGet | Methods::kPost};
constexpr Methods kGetHead{Methods::kGet | Methods::kHead};

struct HandlerRow {
  const char* pattern;
  Methods methods;
  const char* methodError;
  void (Handler::*handle)(http::ResponseWriter&, http::Request&);
};

// Every route the Handler answers, in the order they are registered.
constexpr HandlerRow kHandlerRows[] = {
    {"/", kAny, "", &Handler::HandleIndex},
    {"/settings", kAny, "", &Handler::HandleSettingsPage},
    {"/login", kAny, "", &Handler::HandleLoginPage},
    {"/api/login", kPost, "Method not allowed", &Handler::HandleLogin},
    {"/api/logout", kPost, "Method not allowed", &Handler::HandleLogout},
    {"/api/folders", kAny, "", &Handler::HandleFolders},
    {"/api/folders/list", kAny, "", &Handler::HandleFolderListJSON},
    {"/api/images", kAny, "", &Handler::HandleImages},
    {"/api/images/metadata", kGetPost, "GET or POST method required",
     &Handler::HandleImageMetadata},
    {"/api/files", kAny, "", &Handler::HandleFiles},
    {"/api/image/rotate", kPost, "POST method required", &Handler::HandleImageRotate},
    {"/api/image/save", kPost, "POST method required", &Handler::HandleImageSave},
    {"/api/image/convert-webp", kPost, "POST method required", &Handler::HandleImageConvertToWebP},
    {"/api/image/pad", kPost, "POST method required", &Handler::HandleImagePad},
    {"/api/image/whiten", kPost, "POST method required", &Handler::HandleImageWhiten},
    {"/api/actions/execute", kPost, "POST method required", &Handler::HandleActionExecute},
    {"/api/actions", kAny, "", &Handler::HandleActions},
    {"/api/folder-actions/execute", kPost, "POST method required",
     &Handler::HandleFolderActionExecute},
    {"/api/folder-actions", kAny, "", &Handler::HandleFolderActions},
    {"/api/thumbnail", kGetHead, "Method not allowed", &Handler::HandleThumbnail},
    {"/api/settings/directory", kPost, "POST method required", &Handler::HandleSettingsDirectory},
    {"/api/settings/actions", kPost, "Method not allowed", &Handler::HandleSettingsActions},
    {"/api/settings/folder-actions", kPost, "Method not allowed",
     &Handler::HandleSettingsFolderActions},
    {"/api/settings/system", kPost, "Method not allowed", &Handler::HandleSettingsSystem},
    {"/api/settings/path", kGetPost, "Method not allowed", &Handler::HandleSettingsPath},
    {"/api/browse", kAny, "", &Handler::HandleBrowse},
    {"/api/update/check", kGet, "Method Not Allowed", &Handler::HandleUpdateCheck},
    {"/api/update/apply", kPost, "Method Not Allowed", &Handler::HandleUpdateApply},
    {"/api/files/rename", kPost, "POST method required", &Handler::HandleFileRename},
    {"/api/folders/create", kPost, "POST method required", &Handler::HandleFolderCreate},
    {"/api/folders/rename", kPost, "POST method required", &Handler::HandleFolderRename},
    {"/api/folders/transfer", kPost, "POST method required", &Handler::HandleFolderTransfer},
    {"/api/folders/bulk-rename/preview", kPost, "POST method required",
     &Handler::HandleFolderBulkRenamePreview},
    {"/api/folders/bulk-rename/execute", kPost, "POST method required",
     &Handler::HandleFolderBulkRenameExecute},
    {"/api/folders/download", kAny, "", &Handler::HandleFolderDownload},
    {"/api/upload", kPost, "Method not allowed", &Handler::HandleUpload},
    {"/api/delete/", kDelete, "DELETE method required", &Handler::HandleDelete},
    {"/api/folders/delete", kDelete, "DELETE method required", &Handler::HandleFolderDelete},
    {"/api/trash/stats", kGet, "GET method required", &Handler::HandleTrashStats},
    {"/api/trash/empty", kPost, "POST method required", &Handler::HandleTrashEmpty},
    {"/api/tools/status", kGet, "Method not allowed", &Handler::HandleToolsStatus},
    {"/api/tools/check", kPost, "Method not allowed", &Handler::HandleToolsCheck},
    {"/api/tool-actions/video-download/start", kPost, "Method not allowed",
     &Handler::HandleVideoDownloadStart},
    {"/api/tool-actions/jobs", kGet, "Method not allowed", &Handler::HandleToolJobList},
    {"/api/tool-actions/jobs/status", kGet, "Method not allowed", &Handler::HandleToolJobStatus},
    {"/api/tool-actions/jobs/cancel", kPost, "Method not allowed", &Handler::HandleToolJobCancel},
    {"/api/settings/ai", kGetPost, "Method not allowed", &Handler::HandleSettingsAI},
    {"/api/ai/generate", kPost, "Method not allowed", &Handler::HandleAIGenerateCommand},
    {"/api/ai/helpdesk", kPost, "Method not allowed", &Handler::HandleAIHelpdesk},
    {"/api/ai/models", kGetPost, "Method not allowed", &Handler::HandleAIModels},
    {"/api/ai/check-cli", kGetPost, "Method not allowed", &Handler::HandleAICheckCLI},
    {"/api/ai/test", kPost, "Method not allowed", &Handler::HandleAITest},
    {"/api/ai/guide", kGet, "Method not allowed", &Handler::HandleAIGuide},
};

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

// The front-end must always see its newest files.
http::HandlerFunc noCache(http::HandlerFunc next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    http::SetNoCache(w);
    next(w, r);
  };
}

}  // namespace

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

std::vector<http::Route> HandlerRoutes(const std::shared_ptr<Handler>& handler) {
  std::vector<http::Route> routes;
  const std::string images_prefix = "/images/" + handler->rootName() + "/";
  routes.push_back({images_prefix, kAny, "", FileRoute(handler, images_prefix)});
  routes.push_back({"/static/", kAny, "", noCache(http::FileServer(GetStaticDir(), "/static"))});
  for (const HandlerRow& row : kHandlerRows) {
    routes.push_back({row.pattern, row.methods, row.methodError,
                      [handler, handle = row.handle](http::ResponseWriter& w, http::Request& r) {
                        ((*handler).*handle)(w, r);
                      }});
  }
  return routes;
}

http::HandlerFunc Server::SetupRoutes() {
  registerStandardMIMETypes();
  auto mux = std::make_shared<http::Mux>();
  for (http::Route& route : HandlerRoutes(handler_)) mux->Handle(std::move(route));
  auto own = [this](void (Server::*method)(http::ResponseWriter&, http::Request&)) {
    return [this, method](http::ResponseWriter& w, http::Request& r) { (this->*method)(w, r); };
  };
  mux->Handle({"/api/ping", kAny, "", own(&Server::HandlePing)});
  mux->Handle({"/api/version", kAny, "", own(&Server::HandleVersion)});
  mux->Handle({"/api/shutdown", kPost, "Method not allowed", own(&Server::HandleShutdown)});
  // Outermost, so that every text answer (pages, fragments, JSON, the guards' refusals) can go out
  // compressed.
  return http::Gzip(handler_->HostMiddleware(handler_->AuthMiddleware(handler_->CSRFMiddleware(
      [mux](http::ResponseWriter& w, http::Request& r) { mux->ServeHTTP(w, r); }))));
}

}  // namespace vuzel
