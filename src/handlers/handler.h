// The object behind every API route: the configuration store, the library name used in file URLs,
// the version text, the login limiter and the session store.
// Route methods live in one file per group of routes beside this one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config_store.h"
#include "handlers/login_limiter.h"
#include "handlers/session_store.h"
#include "http/response.h"

namespace vuzel {

namespace http {
class Request;
class ResponseWriter;
}  // namespace http

class Handler {
 public:
  Handler(std::string rootName, std::string version, std::shared_ptr<ConfigStore> config,
          std::shared_ptr<loginLimiter> limiter = nullptr)
      : rootName_(std::move(rootName)),
        version_(std::move(version)),
        config_(std::move(config)),
        loginLimiter_(std::move(limiter)),
        sessions_(std::make_shared<sessionStore>()) {}

  const std::string& rootName() const { return rootName_; }
  const std::string& version() const { return version_; }
  // Handlers read config().Snapshot() and change settings through config().Update().
  ConfigStore& config() const { return *config_; }
  // The process's sessions; they have their own lock. A password change ends them with clearAll.
  sessionStore& sessions() const { return *sessions_; }
  // The limiter, made empty on first use when none was given.
  std::shared_ptr<loginLimiter> getLoginLimiter();

  // The root directory at a root index, or empty when there is no such root.
  std::string GetImagesDirByIndex(int64_t index) const;

  // Library browsing: the image grid, the file table, the folder selector and tree, and the
  // directory browser of the settings page.
  void HandleImages(http::ResponseWriter& w, http::Request& r);
  void HandleFiles(http::ResponseWriter& w, http::Request& r);
  void HandleFolders(http::ResponseWriter& w, http::Request& r);
  void HandleFolderListJSON(http::ResponseWriter& w, http::Request& r);
  void HandleBrowse(http::ResponseWriter& w, http::Request& r);

  // Thumbnails of library images for the grid and the viewer, kept in the user's cache folder.
  void HandleThumbnail(http::ResponseWriter& w, http::Request& r);

  // Image metadata: file facts, EXIF data and AI generation parameters of one image.
  void HandleImageMetadata(http::ResponseWriter& w, http::Request& r);

  // Settings sections saved by the settings page.
  void HandleSettingsDirectory(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsActions(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsFolderActions(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsSystem(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsPath(http::ResponseWriter& w, http::Request& r);

  // Pages: the library view at "/" (also the 404 of every path no route takes) and the settings.
  void HandleIndex(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsPage(http::ResponseWriter& w, http::Request& r);

  // Login and logout (JSON) and the login page.
  void HandleLogin(http::ResponseWriter& w, http::Request& r);
  void HandleLogout(http::ResponseWriter& w, http::Request& r);
  void HandleLoginPage(http::ResponseWriter& w, http::Request& r);

  // The request guards, outermost first: a Host naming this machine while listening on loopback
  // only, a session when a password is set, then no state-changing request from another site.
  http::HandlerFunc HostMiddleware(http::HandlerFunc next);
  http::HandlerFunc AuthMiddleware(http::HandlerFunc next);
  http::HandlerFunc CSRFMiddleware(http::HandlerFunc next);

  // AI profiles: refreshed copies, so callers can use a profile for a long call.
  std::optional<AIProviderProfile> GetActiveAIProfile() const;
  std::optional<AIProviderProfile> GetAIProfileByID(const std::string& id) const;
  bool IsAIReady() const;

 private:
  Result<std::string> imageMetadataAnswer(http::Request& r) const;

  std::mutex limiterMu_;  // guards loginLimiter_
  std::string rootName_;
  std::string version_;
  std::shared_ptr<ConfigStore> config_;
  std::shared_ptr<loginLimiter> loginLimiter_;
  std::shared_ptr<sessionStore> sessions_;
};

}  // namespace vuzel
