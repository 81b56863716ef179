// Download jobs: listing, polling and cancelling them, the outside tools' status, and the
// start of a video or playlist download.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "downloads/download_start.h"
#include "downloads/tool_inspect.h"
#include "web/controller.h"

namespace vuzel {

class DownloadsController : public Controller {
 public:
  explicit DownloadsController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleToolsStatus(http::ResponseWriter& w, http::Request& r);
  void HandleToolsCheck(http::ResponseWriter& w, http::Request& r);
  void HandleVideoDownloadStart(http::ResponseWriter& w, http::Request& r);
  void HandleToolJobList(http::ResponseWriter& w, http::Request& r);
  void HandleToolJobStatus(http::ResponseWriter& w, http::Request& r);
  void HandleToolJobCancel(http::ResponseWriter& w, http::Request& r);
  // yt-dlp and ffmpeg as configured; a given override replaces the configured path.
  ExternalToolsStatusResponse inspectConfiguredTools(const ContextPtr& ctx,
                                                     std::optional<std::string> ytDlpPath,
                                                     std::optional<std::string> ffmpegPath) const;
  // The configured tool paths and PATH folders; a given override replaces the configured path.
  DownloadToolsConfig configuredTools(std::optional<std::string> ytDlpPath,
                                      std::optional<std::string> ffmpegPath) const;
};

}  // namespace vuzel
