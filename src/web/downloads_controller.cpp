#include "web/downloads_controller.h"

#include <sys/stat.h>

#include <thread>

#include "base/go_text.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "downloads/download_url.h"
#include "downloads/downloaded_files.h"
#include "downloads/playlist_job.h"
#include "downloads/playlist_options.h"
#include "downloads/tool_inspect.h"
#include "downloads/tool_job.h"
#include "downloads/video_job.h"
#include "downloads/ytdlp_command.h"
#include "http/request.h"
#include "http/respond.h"
#include "web/json_body.h"

namespace vuzel {

namespace {

constexpr int kTooManyJobs = 429;

// Every answer of the download routes: JSON without a character set; a client that has gone
// away is only logged.
void writeToolJSON(http::ResponseWriter& w, int status, std::string_view body) {
  w.Header().Set("Content-Type", http::kJsonType);
  w.WriteHeader(status);
  std::string text(body);
  if (text.empty() || text.back() != '\n') text += '\n';
  if (Status s = w.Write(text); !s)
    Logf("ツールアクション JSON レスポンス送信エラー: {}", s.error().message());
}

void writeToolError(http::ResponseWriter& w, int status, std::string_view message) {
  JsonWriter j;
  j.BeginObject().Member("error", message).EndObject();
  writeToolJSON(w, status, std::move(j).Finish());
}

json::FieldReader bindOptional(std::optional<int64_t>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    int64_t n = 0;
    if (Status s = json::Bind(n)(v); !s) return s;
    out = n;
    return Ok();
  };
}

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

struct StartRequest {
  int64_t rootIdx = 0;
  std::string folder;
  std::string url;
  bool audioOnly = false;
  bool playlistMode = false;
  std::string rangeMode;
  std::optional<int64_t> start, end;
  std::string items;
  std::string intervalPreset;
  std::optional<int64_t> intervalMin, intervalMax;
  std::optional<bool> indexPrefix, skipExisting;
};

Status readStartRequest(http::Request& r, StartRequest& q) {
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

// The absolute target folder below the root, or the answer that refuses it.
struct TargetOrError {
  std::string target;
  int status = 0;
  std::string message;
};

TargetOrError resolveDownloadTarget(const std::string& root, const std::string& folder) {
  const std::string cleaned = CleanPath(folder);
  if (cleaned.find("..") != std::string::npos) return {"", 400, "不正なフォルダパスです"};
  Result<std::string> absRoot = AbsPath(root);
  Result<std::string> absTarget = AbsPath(JoinPath(root, cleaned));
  if (!absRoot.ok() || !absTarget.ok()) return {"", 500, "内部エラーです"};
  if (!IsSafeSubpath(*absRoot, *absTarget, true)) return {"", 400, "アクセス違反です"};
  struct stat st {};
  if (::stat(absTarget->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {"", 404, "対象フォルダが見つかりません"};
  }
  return {*absTarget, 0, ""};
}

std::string jobIdAnswer(const std::string& id) {
  JsonWriter j;
  j.BeginObject().Member("job_id", id).EndObject();
  return std::move(j).Finish();
}

}  // namespace

void DownloadsController::HandleToolsStatus(http::ResponseWriter& w, http::Request& r) {
  writeToolJSON(w, 200, ToJson(inspectConfiguredTools(r.Context(), std::nullopt, std::nullopt)));
}

void DownloadsController::HandleToolsCheck(http::ResponseWriter& w, http::Request& r) {
  std::string ytDlp, ffmpeg;
  if (!ReadJSONBody(r, "toolsCheckRequest",
                    {{"yt_dlp_path", json::Bind(ytDlp)}, {"ffmpeg_path", json::Bind(ffmpeg)}})) {
    return writeToolError(w, 400, "不正なリクエストです");
  }
  writeToolJSON(w, 200, ToJson(inspectConfiguredTools(r.Context(), ytDlp, ffmpeg)));
}

void DownloadsController::HandleVideoDownloadStart(http::ResponseWriter& w, http::Request& r) {
  StartRequest q;
  if (!readStartRequest(r, q)) return writeToolError(w, 400, "不正なリクエストです");
  Result<std::string> url = validateDownloadURL(q.url);
  if (!url.ok()) return writeToolError(w, 400, url.error().message());
  std::string items;
  PlaylistInterval interval;
  if (q.playlistMode) {
    Result<std::string> chosen = buildPlaylistItemsSpec(q.rangeMode, q.start, q.end, q.items);
    if (!chosen.ok()) return writeToolError(w, 400, chosen.error().message());
    Result<PlaylistInterval> pause =
        resolvePlaylistInterval(q.intervalPreset, q.intervalMin, q.intervalMax);
    if (!pause.ok()) return writeToolError(w, 400, pause.error().message());
    items = *chosen;
    interval = *pause;
  }
  const std::string root = GetImagesDirByIndex(q.rootIdx);
  if (root.empty()) return writeToolError(w, 503, "ルートディレクトリが設定されていません");
  const TargetOrError target = resolveDownloadTarget(root, q.folder);
  if (target.status != 0) return writeToolError(w, target.status, target.message);
  // Inspecting the tools runs them; a start the limit refuses anyway need not wait for that.
  if (Status room = ctx_->toolJobs()->checkRunningLimit(); !room) {
    return writeToolError(w, kTooManyJobs, room.error().message());
  }

  const ExternalToolsStatusResponse tools =
      inspectConfiguredTools(r.Context(), std::nullopt, std::nullopt);
  if (!tools.YtDlp.Available) {
    return writeToolError(w, 400,
                          "yt-dlp が見つかりません。設定画面の「📂 フォルダアクション」タブから "
                          "yt-dlp のパスを確認するか、インストールしてください。");
  }
  if (q.audioOnly && !tools.FFmpeg.Available) {
    return writeToolError(w, 400,
                          "音声のみ（MP3変換）には ffmpeg が必要です。設定画面の「📂 "
                          "フォルダアクション」タブから ffmpeg のパスを確認するか、"
                          "インストールしてください。");
  }
  const std::string ffmpegLocation = tools.FFmpeg.Available ? tools.FFmpeg.ResolvedPath : "";
  const std::vector<std::string> customPaths = config_->Snapshot()->CustomPaths;

  if (q.playlistMode) {
    Result<std::shared_ptr<ToolJob>> job = ctx_->toolJobs()->reserveRunningJob(kPlaylistJobType);
    if (!job.ok()) return writeToolError(w, kTooManyJobs, job.error().message());
    ContextPtr ctx = Context::WithCancel(nullptr);
    {
      std::lock_guard lock((*job)->mu);
      (*job)->cancel = [ctx] { ctx->Cancel(); };
      (*job)->Phase = "fetching_playlist";
      (*job)->TargetFolder = q.folder;
      (*job)->RootIdx = q.rootIdx;
      (*job)->URL = *url;
      (*job)->AudioOnly = q.audioOnly;
    }
    PlaylistJobParams p{tools.YtDlp.ResolvedPath,
                        ffmpegLocation,
                        customPaths,
                        target.target,
                        *url,
                        items,
                        q.audioOnly,
                        q.indexPrefix.value_or(true),
                        q.skipExisting.value_or(true),
                        interval.min,
                        interval.max};
    Logf("再生リストダウンロードジョブ開始 [{}]: URL={} items={} interval={}-{}s 出力先={}",
         (*job)->ID, *url, QuoteText(items), interval.min, interval.max, target.target);
    std::thread(runPlaylistDownloadJob, ctx, *job, std::move(p)).detach();
    return writeToolJSON(w, 200, jobIdAnswer((*job)->ID));
  }

  Result<std::shared_ptr<ToolJob>> job = ctx_->toolJobs()->reserveRunningJob(kVideoJobType);
  if (!job.ok()) return writeToolError(w, kTooManyJobs, job.error().message());
  Result<std::string> temp = makeJobTempDir(target.target);
  if (!temp.ok()) {
    ctx_->toolJobs()->removeJob((*job)->ID);
    return writeToolError(
        w, 500,
        fmt::format("一時作業ディレクトリの作成に失敗しました: {}", temp.error().message()));
  }
  std::vector<std::string> args =
      buildYtDlpDownloadArgs(*temp, kOutputNameTemplate, q.audioOnly, ffmpegLocation, false, *url);
  ContextPtr ctx = Context::WithTimeout(nullptr, kDownloadTimeLimit);
  {
    std::lock_guard lock((*job)->mu);
    (*job)->cancel = [ctx] { ctx->Cancel(); };
    (*job)->TargetFolder = q.folder;
    (*job)->RootIdx = q.rootIdx;
    (*job)->URL = *url;
    (*job)->AudioOnly = q.audioOnly;
  }
  Result<std::unique_ptr<Process>> proc = Process::Start(
      configureYtDlpCmd(ctx, tools.YtDlp.ResolvedPath, customPaths, *temp, std::move(args)));
  if (!proc.ok()) {
    ctx->Cancel();
    removeJobTempDir(*temp);
    ctx_->toolJobs()->removeJob((*job)->ID);
    return writeToolError(w, 500,
                          fmt::format("yt-dlp の起動に失敗しました: {}", proc.error().message()));
  }
  Logf("動画ダウンロードジョブ開始 [{}]: URL={} 出力先={}", (*job)->ID, *url, target.target);
  VideoDownloadRun run{ctx, *job, std::move(*proc), UniqueFd(), *temp, target.target};
  run.output = run.proc->TakeStdout();
  std::thread(runVideoDownloadJob, std::move(run)).detach();
  writeToolJSON(w, 200, jobIdAnswer((*job)->ID));
}

void DownloadsController::HandleToolJobList(http::ResponseWriter& w, http::Request& r) {
  const std::string status(TrimSpace(r.Query("status")));
  JsonWriter j;
  j.BeginObject().Key("jobs").BeginArray();
  for (const ToolJobSnapshot& s : ctx_->toolJobs()->listJobs(status)) WriteJson(j, s);
  j.EndArray().EndObject();
  writeToolJSON(w, 200, std::move(j).Finish());
}

void DownloadsController::HandleToolJobStatus(http::ResponseWriter& w, http::Request& r) {
  const std::string id(TrimSpace(r.Query("job_id")));
  if (id.empty()) return writeToolError(w, 400, "job_id を指定してください");
  std::shared_ptr<ToolJob> job = ctx_->toolJobs()->getJob(id);
  if (!job) return writeToolError(w, 404, "ジョブが見つかりません");
  writeToolJSON(w, 200, ToJson(job->snapshot()));
}

void DownloadsController::HandleToolJobCancel(http::ResponseWriter& w, http::Request& r) {
  std::string rawId;
  if (!ReadJSONBody(r, "toolJobCancelRequest", {{"job_id", json::Bind(rawId)}})) {
    return writeToolError(w, 400, "不正なリクエストです");
  }
  const std::string id(TrimSpace(rawId));
  if (id.empty()) return writeToolError(w, 400, "job_id を指定してください");
  std::shared_ptr<ToolJob> job = ctx_->toolJobs()->getJob(id);
  if (!job) return writeToolError(w, 404, "ジョブが見つかりません");
  std::function<void()> cancel;
  {
    std::lock_guard lock(job->mu);
    if (job->Status == kJobRunning) {
      job->canceledByUser = true;
      cancel = job->cancel;
    }
  }
  if (cancel) cancel();
  JsonWriter j;
  j.BeginObject().Key("job");
  WriteJson(j, job->snapshot());
  j.Member("status", "ok").EndObject();
  writeToolJSON(w, 200, std::move(j).Finish());
}

ExternalToolsStatusResponse DownloadsController::inspectConfiguredTools(
    const ContextPtr& ctx, std::optional<std::string> ytDlpPath,
    std::optional<std::string> ffmpegPath) const {
  std::vector<std::string> customPaths;
  std::string ytDlp, ffmpeg;
  {
    std::shared_ptr<const Config> c = config_->Snapshot();
    customPaths = c->CustomPaths;
    if (c->ExternalTools) {
      ytDlp = c->ExternalTools->YtDlp.Path;
      ffmpeg = c->ExternalTools->FFmpeg.Path;
    }
  }
  if (ytDlpPath) ytDlp = *ytDlpPath;
  if (ffmpegPath) ffmpeg = *ffmpegPath;
  return inspectTools(ctx, ytDlp, ffmpeg, customPaths);
}

std::vector<http::Route> DownloadsController::Routes() {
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
