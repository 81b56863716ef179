// The object behind every API route: the configuration store, the library name used in file URLs,
// the version text, the login limiter and the session store.
// Route methods live in one file per group of routes beside this one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/login_limiter.h"
#include "auth/session_store.h"
#include "base/context.h"
#include "config/config_store.h"
#include "downloads/tool_job.h"
#include "http/response.h"

namespace vuzel {

namespace http {
class Request;
class ResponseWriter;
}  // namespace http

struct Command;
struct ExternalToolsStatusResponse;
enum class ActionKind;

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

  // File operations: renaming files and folders, creating folders, copying or moving a folder's
  // images to another folder of any root, renaming many files at once, a folder as a ZIP stream.
  void HandleFileRename(http::ResponseWriter& w, http::Request& r);
  void HandleFolderCreate(http::ResponseWriter& w, http::Request& r);
  void HandleFolderRename(http::ResponseWriter& w, http::Request& r);
  void HandleFolderTransfer(http::ResponseWriter& w, http::Request& r);
  void HandleFolderBulkRenamePreview(http::ResponseWriter& w, http::Request& r);
  void HandleFolderBulkRenameExecute(http::ResponseWriter& w, http::Request& r);
  void HandleFolderDownload(http::ResponseWriter& w, http::Request& r);

  // Upload of files into a folder (multipart, streamed to disk).
  void HandleUpload(http::ResponseWriter& w, http::Request& r);

  // Deletion (to the recycle bin or for good) and the recycle bin's statistics and emptying.
  void HandleDelete(http::ResponseWriter& w, http::Request& r);
  void HandleFolderDelete(http::ResponseWriter& w, http::Request& r);
  void HandleTrashStats(http::ResponseWriter& w, http::Request& r);
  void HandleTrashEmpty(http::ResponseWriter& w, http::Request& r);

  // Thumbnails of library images for the grid and the viewer, kept in the user's cache folder.
  void HandleThumbnail(http::ResponseWriter& w, http::Request& r);

  // Image metadata: file facts, EXIF data and AI generation parameters of one image.
  void HandleImageMetadata(http::ResponseWriter& w, http::Request& r);

  // Custom actions: the lists, and running one on a file or a folder.
  void HandleActions(http::ResponseWriter& w, http::Request& r);
  void HandleFolderActions(http::ResponseWriter& w, http::Request& r);
  void HandleActionExecute(http::ResponseWriter& w, http::Request& r);
  void HandleFolderActionExecute(http::ResponseWriter& w, http::Request& r);
  // This process's environment with the configured custom paths first in PATH.
  std::vector<std::string> getEnhancedEnv() const;
  // A shell command with getEnhancedEnv(), in `dir` when not empty, killed when `ctx` ends.
  Command prepareCommand(ContextPtr ctx, std::string_view command, std::string dir) const;
  // Image edits: rotation in place; padded, whitened and WebP copies; saving the editor's canvas.
  void HandleImageRotate(http::ResponseWriter& w, http::Request& r);
  void HandleImagePad(http::ResponseWriter& w, http::Request& r);
  void HandleImageWhiten(http::ResponseWriter& w, http::Request& r);
  void HandleImageConvertToWebP(http::ResponseWriter& w, http::Request& r);
  void HandleImageSave(http::ResponseWriter& w, http::Request& r);

  // Settings sections saved by the settings page.
  void HandleSettingsDirectory(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsActions(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsFolderActions(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsSystem(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsPath(http::ResponseWriter& w, http::Request& r);

  // Self-update: the check against the download server and the background update.
  void HandleUpdateCheck(http::ResponseWriter& w, http::Request& r);
  void HandleUpdateApply(http::ResponseWriter& w, http::Request& r);

  // Download jobs: listing, polling and cancelling them, the outside tools' status, and the
  // start of a video or playlist download.
  void HandleToolJobList(http::ResponseWriter& w, http::Request& r);
  void HandleToolJobStatus(http::ResponseWriter& w, http::Request& r);
  void HandleToolJobCancel(http::ResponseWriter& w, http::Request& r);
  void HandleToolsStatus(http::ResponseWriter& w, http::Request& r);
  void HandleToolsCheck(http::ResponseWriter& w, http::Request& r);
  void HandleVideoDownloadStart(http::ResponseWriter& w, http::Request& r);
  // yt-dlp and ffmpeg as configured; a given override replaces the configured path.
  ExternalToolsStatusResponse inspectConfiguredTools(const ContextPtr& ctx,
                                                     std::optional<std::string> ytDlpPath,
                                                     std::optional<std::string> ffmpegPath) const;
  toolJobManager& toolJobs() const { return *toolJobs_; }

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

  // The AI assistant: its settings, command writing, the helpdesk, model list and test.
  void HandleSettingsAI(http::ResponseWriter& w, http::Request& r);
  void HandleAICheckCLI(http::ResponseWriter& w, http::Request& r);
  void HandleAIGenerateCommand(http::ResponseWriter& w, http::Request& r);
  void HandleAIHelpdesk(http::ResponseWriter& w, http::Request& r);
  void HandleAIModels(http::ResponseWriter& w, http::Request& r);
  void HandleAITest(http::ResponseWriter& w, http::Request& r);
  // The built-in guide, read-only: the page list, or one page's Markdown.
  void HandleAIGuide(http::ResponseWriter& w, http::Request& r);

 private:
  void saveAISettings(http::ResponseWriter& w, http::Request& r);
  // The profile by id, or the active one when `id` is empty; it must exist and be ready.
  Result<AIProviderProfile> readyAIProfile(const std::string& id) const;
  Result<std::string> imageMetadataAnswer(http::Request& r) const;
  void executeAction(ActionKind kind, http::ResponseWriter& w, http::Request& r);
  // Both bulk-rename routes: the same request, previewed or carried out.
  void handleBulkRename(http::ResponseWriter& w, http::Request& r, bool execute);
  // The delete modes as the settings choose them for files and for folders.
  std::string fileDeleteMode() const;
  std::string folderDeleteMode() const;

  std::mutex limiterMu_;                 // guards loginLimiter_
  std::atomic<bool> restarting_{false};  // a restart has been answered and is under way
  std::string rootName_;
  std::string version_;
  std::shared_ptr<ConfigStore> config_;
  std::shared_ptr<loginLimiter> loginLimiter_;
  std::shared_ptr<sessionStore> sessions_;
  std::shared_ptr<toolJobManager> toolJobs_ = std::make_shared<toolJobManager>();
};

}  // namespace vuzel
