/*
 * Turns HTTP requests about outside tools and download jobs into calls on the download library,
 * and its results into JSON. Tool checks and download starts both take their paths from
 * configuredTools, which lays optional overrides over one configuration snapshot. A start hands
 * those paths, the chosen root and the shared job registry to startDownload and answers with a job
 * ID; the list, status and cancel handlers then work on that same registry through the context.
 * Successful answers leave through writeToolJSON, refusals through http::WriteJSONError.
 */
#include "web/downloads_controller.h"

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/strings.h"
#include "downloads/download_start.h"
#include "downloads/tool_inspect.h"
#include "downloads/tool_job.h"
#include "http/request.h"
#include "http/respond.h"
#include "web/json_body.h"

namespace vuzel {

namespace {

constexpr int kTooManyJobs = 429;

// The 200 answers of the download routes: JSON without a character set (as the error answers of
// http::WriteJSONError); a client that has gone away is only logged.
void writeToolJSON(http::ResponseWriter& w, int status, std::string_view body) {
  w.Header().Set("Content-Type", http::kJsonType);
  w.WriteHeader(status);
  std::string text(body);
  // Ends the body with a newline without doubling one already there; an empty body becomes a
  // single newline.
  if (text.empty() || text.back() != '\n') text += '\n';
  if (Status s = w.Write(text); !s)
    Logf("ツールアクション JSON レスポンス送信エラー: {}", s.error().message());
}

// Tells null from a number: null empties the optional, while 0 is stored as a real 0. The returned
// reader keeps a reference to out, so out must outlive it.
json::FieldReader bindOptional(std::optional<int64_t>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    // Parsed into a local first, so a value of the wrong type returns its error and leaves out as
    // it was.
    int64_t n = 0;
    if (Status s = json::Bind(n)(v); !s) return s;
    out = n;
    return Ok();
  };
}

// Keeps three states apart, unset, false and true, so a null is not taken for a plain false. The
// lifetime rule of the integer version holds here too.
json::FieldReader bindOptional(std::optional<bool>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    bool b = false;
    if (Status s = json::Bind(b)(v); !s) return s;
    out = b;
    return Ok();
  };
}

// The fields read through bindOptional stay empty on null, which lets startDownload tell "not
// given" from 0 or false. Treat q as unusable when this fails; the caller answers 400 without
// looking at it.
Status readStartRequest(http::Request& r, DownloadStartRequest& q) {
  return ReadJSONBody(r, "videoDownloadStartRequest",
                      {{"root_idx", json::Bind(q.rootIdx)},
                       {"folder", json::Bind(q.folder)},
                       {"url", json::Bind(q.url)},
                       {"audio_only", json::Bind(q.audioOnly)},
                       {"playlist_mode", json::Bind(q.playlistMode)},
                       {"playlist_range_mode", json::Bind(q.rangeMode)},
                       {"playlist_start", bindOptional(q.start)},
                       {"playlist_end", bindOptional(q.end)},
                       {"playlist_items", json::Bind(q.items)},
                       {"interval_preset", json::Bind(q.intervalPreset)},
                       {"interval_min_sec", bindOptional(q.intervalMin)},
                       {"interval_max_sec", bindOptional(q.intervalMax)},
                       {"include_index_prefix", bindOptional(q.indexPrefix)},
                       {"skip_existing", bindOptional(q.skipExisting)}});
}

template <typename T>
std::string recordJSON(const T& record) {
  JsonWriter j;
  WriteJson(j, record);
  return std::move(j).Finish();
}

}  // namespace

void DownloadsController::HandleToolsStatus(http::ResponseWriter& w, http::Request& r) {
  // Two nullopts mean no override: the tools are inspected exactly as configured.
  writeToolJSON(w, 200, ToJson(inspectConfiguredTools(r.Context(), std::nullopt, std::nullopt)));
}

void DownloadsController::HandleToolsCheck(http::ResponseWriter& w, http::Request& r) {
  std::string ytDlp, ffmpeg;
  if (!ReadJSONBody(r, "toolsCheckRequest",
                    {{"yt_dlp_path", json::Bind(ytDlp)}, {"ffmpeg_path", json::Bind(ffmpeg)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです");
  }
  // Both strings are passed as engaged optionals, so even an empty path from the body replaces the
  // configured one for this check. The configuration itself is not changed.
  writeToolJSON(w, 200, ToJson(inspectConfiguredTools(r.Context(), ytDlp, ffmpeg)));
}

void DownloadsController::HandleVideoDownloadStart(http::ResponseWriter& w, http::Request& r) {
  DownloadStartRequest q;
  if (!readStartRequest(r, q)) return http::WriteJSONError(w, 400, "不正なリクエストです");
  DownloadToolsConfig cfg = configuredTools(std::nullopt, std::nullopt);
  // The root comes from the request's index, not from the tool settings. It is not tested here; a
  // refusal for want of a root comes back from startDownload and is recognised below by its
  // message.
  cfg.root = GetImagesDirByIndex(q.rootIdx);
  Result<std::shared_ptr<ToolJob>> job = startDownload(r.Context(), *ctx_->toolJobs(), q, cfg);
  if (!job.ok()) {
    const Error& err = job.error();
    // Two refusals have statuses of their own, outside the kinds' table: no root directory is
    // 503, and a start the job registry refuses (the running limit) is 429.
    if (err.message() == kNoDownloadRootMessage) return http::WriteJSONError(w, 503, err.message());
    // Tested after the message, so a missing root answers 503 whatever kind its error has. Errors
    // that match neither test get the status of their kind.
    if (err.kind() == ErrorKind::kConflict) {
      return http::WriteJSONError(w, kTooManyJobs, err.message());
    }
    return http::WriteJSONError(w, err);
  }
  // Only the ID goes back; the client follows the job by passing it as job_id to the status and
  // cancel routes.
  writeToolJSON(w, 200, recordJSON(ToolJobStarted{(*job)->ID}));
}

void DownloadsController::HandleToolJobList(http::ResponseWriter& w, http::Request& r) {
  const std::string status(TrimSpace(r.Query("status")));
  writeToolJSON(w, 200, recordJSON(ToolJobList{ctx_->toolJobs()->listJobs(status)}));
}

void DownloadsController::HandleToolJobStatus(http::ResponseWriter& w, http::Request& r) {
  Result<ToolJobSnapshot> job = ctx_->toolJobs()->jobStatus(r.Query("job_id"));
  if (!job.ok()) return http::WriteJSONError(w, job.error());
  writeToolJSON(w, 200, ToJson(*job));
}

void DownloadsController::HandleToolJobCancel(http::ResponseWriter& w, http::Request& r) {
  std::string id;
  if (!ReadJSONBody(r, "toolJobCancelRequest", {{"job_id", json::Bind(id)}})) {
    return http::WriteJSONError(w, 400, "不正なリクエストです");
  }
  Result<ToolJobSnapshot> job = ctx_->toolJobs()->cancelJob(id);
  if (!job.ok()) return http::WriteJSONError(w, job.error());
  writeToolJSON(w, 200, recordJSON(ToolJobCancelAnswer{std::move(*job)}));
}

DownloadToolsConfig DownloadsController::configuredTools(
    std::optional<std::string> ytDlpPath, std::optional<std::string> ffmpegPath) const {
  DownloadToolsConfig cfg;
  {
    // One snapshot supplies all the values, so they belong to the same configuration; the block
    // lets go of it before the overrides are applied. Without an ExternalTools section both tool
    // paths keep their defaults.
    std::shared_ptr<const Config> c = config().Snapshot();
    cfg.customPaths = c->CustomPaths;
    if (c->ExternalTools) {
      cfg.ytDlpPath = c->ExternalTools->YtDlp.Path;
      cfg.ffmpegPath = c->ExternalTools->FFmpeg.Path;
    }
  }
  // Applied last so that they win over the configuration. The test is for presence, not content:
  // an empty string given here still replaces the path.
  if (ytDlpPath) cfg.ytDlpPath = *ytDlpPath;
  if (ffmpegPath) cfg.ffmpegPath = *ffmpegPath;
  return cfg;
}

ExternalToolsStatusResponse DownloadsController::inspectConfiguredTools(
    const ContextPtr& ctx, std::optional<std::string> ytDlpPath,
    std::optional<std::string> ffmpegPath) const {
  const DownloadToolsConfig cfg = configuredTools(std::move(ytDlpPath), std::move(ffmpegPath));
  return inspectTools(ctx, cfg.ytDlpPath, cfg.ffmpegPath, cfg.customPaths);
}

std::vector<http::Route> DownloadsController::Routes() {
  // No row names an access level, so each takes the kSession default of Row.
  return BindRows(this, {
                            {"/api/tools/status", kGetOnly, "Method not allowed",
                             &DownloadsController::HandleToolsStatus},
                            {"/api/tools/check", kPostOnly, "Method not allowed",
                             &DownloadsController::HandleToolsCheck},
                            {"/api/tool-actions/video-download/start", kPostOnly,
                             "Method not allowed", &DownloadsController::HandleVideoDownloadStart},
                            {"/api/tool-actions/jobs", kGetOnly, "Method not allowed",
                             &DownloadsController::HandleToolJobList},
                            {"/api/tool-actions/jobs/status", kGetOnly, "Method not allowed",
                             &DownloadsController::HandleToolJobStatus},
                            {"/api/tool-actions/jobs/cancel", kPostOnly, "Method not allowed",
                             &DownloadsController::HandleToolJobCancel},
                        });
}

}  // namespace vuzel
