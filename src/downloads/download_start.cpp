/*
 * Takes a download request from raw values to a running job. Request values and the target folder
 * are checked first, then the running limit, then the tools, so cheap refusals come before the
 * tools are run. After that a job is reserved, described and handed to a detached thread, either
 * for a whole playlist or for a single video. The registry and the thread share the job, and each
 * failure after the reservation takes it back out.
 */
#include "downloads/download_start.h"

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "base/go_text.h"
#include "base/log.h"
#include "base/path.h"
#include "downloads/download_url.h"
#include "downloads/downloaded_files.h"
#include "downloads/playlist_job.h"
#include "downloads/playlist_options.h"
#include "downloads/tool_inspect.h"
#include "downloads/video_job.h"
#include "downloads/ytdlp_command.h"
#include "platform/process.h"

namespace vuzel {

namespace {

constexpr std::string_view kYtDlpMissing =
    "yt-dlp が見つかりません。設定画面の「📂 フォルダアクション」タブから "
    "yt-dlp のパスを確認するか、インストールしてください。";
constexpr std::string_view kFFmpegMissing =
    "音声のみ（MP3変換）には ffmpeg が必要です。設定画面の「📂 "
    "フォルダアクション」タブから ffmpeg のパスを確認するか、"
    "インストールしてください。";

// The user's mistake, whatever kind the checker gave it.
Error asInvalid(const Error& err) { return Error(err.message(), ErrorKind::kInvalid); }

// A reservation the registry refused: the running limit (and, as before, any other failure of
// the reservation) is a conflict with the jobs already running.
Error asJobConflict(const Error& err) { return Error(err.message(), ErrorKind::kConflict); }

void describeJob(ToolJob& job, const DownloadStartRequest& q, const std::string& url,
                 const ContextPtr& run, std::string_view phase = {}) {
  // The job is already in the registry when this runs, so its fields are written under its mutex.
  std::lock_guard lock(job.mu);
  // The lambda holds its own ContextPtr, so the job can be cancelled after startDownload has
  // returned.
  job.cancel = [run] { run->Cancel(); };
  if (!phase.empty()) job.Phase = std::string(phase);
  job.TargetFolder = q.folder;
  job.RootIdx = q.rootIdx;
  job.URL = url;
  job.AudioOnly = q.audioOnly;
}

}  // namespace

Result<std::string> resolveDownloadTarget(const std::string& root, const std::string& folder) {
  const std::string cleaned = CleanPath(folder);
  // This is a plain text search, so a name such as "a..b" is refused along with parent steps.
  if (cleaned.find("..") != std::string::npos) return Error::Invalid("不正なフォルダパスです");
  Result<std::string> absRoot = AbsPath(root);
  Result<std::string> absTarget = AbsPath(JoinPath(root, cleaned));
  // Both results are dereferenced below, so this test has to come first.
  if (!absRoot.ok() || !absTarget.ok()) return Error("内部エラーです");
  if (!IsSafeSubpath(*absRoot, *absTarget, true)) return Error::Invalid("アクセス違反です");
  struct stat st {};
  // A missing path and one that is not a directory get the same answer.
  if (::stat(absTarget->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error::NotFound("対象フォルダが見つかりません");
  }
  return *absTarget;
}

Result<std::shared_ptr<ToolJob>> startDownload(const ContextPtr& ctx, toolJobManager& jobs,
                                               const DownloadStartRequest& q,
                                               const DownloadToolsConfig& cfg) {
  Result<std::string> url = validateDownloadURL(q.url);
  if (!url.ok()) return asInvalid(url.error());
  std::string items;
  PlaylistInterval interval;
  // For a single video the range, item and interval values are neither checked nor used, so bad
  // ones do not refuse the start.
  if (q.playlistMode) {
    Result<std::string> chosen = buildPlaylistItemsSpec(q.rangeMode, q.start, q.end, q.items);
    if (!chosen.ok()) return asInvalid(chosen.error());
    Result<PlaylistInterval> pause =
        resolvePlaylistInterval(q.intervalPreset, q.intervalMin, q.intervalMax);
    if (!pause.ok()) return asInvalid(pause.error());
    items = *chosen;
    interval = *pause;
  }
  if (cfg.root.empty()) return Error(std::string(kNoDownloadRootMessage));
  Result<std::string> target = resolveDownloadTarget(cfg.root, q.folder);
  if (!target.ok()) return target.error();
  // Inspecting the tools runs them; a start the limit refuses anyway need not wait for that.
  if (Status room = jobs.checkRunningLimit(); !room) return asJobConflict(room.error());

  // The limit check above reserves nothing. Another start may take the last place while the tools
  // run, so reserveRunningJob below decides again.
  const ExternalToolsStatusResponse tools =
      inspectTools(ctx, cfg.ytDlpPath, cfg.ffmpegPath, cfg.customPaths);
  if (!tools.YtDlp.Available) return Error::Invalid(std::string(kYtDlpMissing));
  if (q.audioOnly && !tools.FFmpeg.Available) return Error::Invalid(std::string(kFFmpegMissing));
  // Video downloads go on without ffmpeg; an empty location stands for a missing one.
  const std::string ffmpegLocation = tools.FFmpeg.Available ? tools.FFmpeg.ResolvedPath : "";

  if (q.playlistMode) {
    Result<std::shared_ptr<ToolJob>> job = jobs.reserveRunningJob(kPlaylistJobType);
    if (!job.ok()) return asJobConflict(job.error());
    // The parent is nullptr and not ctx, so the download does not end with the context that bounds
    // the inspection. Unlike the single video below, no time limit is set here.
    ContextPtr run = Context::WithCancel(nullptr);
    // Described before the thread starts, so the task finds the cancel function and the first
    // phase in place.
    describeJob(**job, q, *url, run, "fetching_playlist");
    // The values are matched by position, so their order must follow the fields of
    // PlaylistJobParams. Index prefix and skipping existing files are on unless the client sent
    // false.
    PlaylistJobParams p{tools.YtDlp.ResolvedPath,
                        ffmpegLocation,
                        cfg.customPaths,
                        *target,
                        *url,
                        items,
                        q.audioOnly,
                        q.indexPrefix.value_or(true),
                        q.skipExisting.value_or(true),
                        interval.min,
                        interval.max};
    Logf("再生リストダウンロードジョブ開始 [{}]: URL={} items={} interval={}-{}s 出力先={}",
         (*job)->ID, *url, QuoteText(items), interval.min, interval.max, *target);
    std::thread(runPlaylistDownloadJob, run, *job, std::move(p)).detach();
    return *job;
  }

  // Reserved before the directory is made, so a start refused by the limit leaves nothing on disk.
  Result<std::shared_ptr<ToolJob>> job = jobs.reserveRunningJob(kVideoJobType);
  if (!job.ok()) return asJobConflict(job.error());
  Result<std::string> temp = makeJobTempDir(*target);
  if (!temp.ok()) {
    // Otherwise the registry would keep a job that no thread will ever finish.
    jobs.removeJob((*job)->ID);
    return Error(
        fmt::format("一時作業ディレクトリの作成に失敗しました: {}", temp.error().message()));
  }
  std::vector<std::string> args =
      buildYtDlpDownloadArgs(*temp, kOutputNameTemplate, q.audioOnly, ffmpegLocation, false, *url);
  ContextPtr run = Context::WithTimeout(nullptr, kDownloadTimeLimit);
  describeJob(**job, q, *url, run);
  // The process is started on the calling thread, so a failed launch is returned to the caller
  // instead of showing up later in the job.
  Result<std::unique_ptr<Process>> proc = Process::Start(
      configureYtDlpCmd(run, tools.YtDlp.ResolvedPath, cfg.customPaths, *temp, std::move(args)));
  if (!proc.ok()) {
    // Undoes the steps so far: the context with its time limit, the temporary directory and the
    // reservation.
    run->Cancel();
    removeJobTempDir(*temp);
    jobs.removeJob((*job)->ID);
    return Error(fmt::format("yt-dlp の起動に失敗しました: {}", proc.error().message()));
  }
  Logf("動画ダウンロードジョブ開始 [{}]: URL={} 出力先={}", (*job)->ID, *url, *target);
  // The task takes over the process, so proc must not be used after this. Its output starts as an
  // empty descriptor and is filled from task.proc on the next line, before the whole task moves to
  // the thread.
  VideoDownloadRun task{run, *job, std::move(*proc), UniqueFd(), *temp, *target};
  task.output = task.proc->TakeStdout();
  std::thread(runVideoDownloadJob, std::move(task)).detach();
  return *job;
}

}  // namespace vuzel
