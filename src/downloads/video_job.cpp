/*
 * Carries a started download to its final state. The worker pumps output into the job, waits for
 * the process, picks cancelled, failed or completed, then cleans up. The functions here take the
 * job's mu themselves, so call them without holding it.
 */
#include "downloads/video_job.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "downloads/downloaded_files.h"
#include "downloads/ytdlp_command.h"

namespace vuzel {

bool isJobCanceled(ToolJob& job, const Context& ctx) {
  std::lock_guard lock(job.mu);
  return job.canceledByUser || ctx.reason() == Context::Reason::kCanceled;
}

void finishJob(ToolJob& job, std::string_view status, std::string error) {
  std::lock_guard lock(job.mu);
  job.Status = std::string(status);
  job.Error = std::move(error);
  job.Phase.clear();
  job.NextWaitSeconds = 0;
  job.NextResumeAt.reset();
  // Other outcomes keep the last percentage read.
  if (status == kJobCompleted) job.Progress = 100;
  job.UpdatedAt = JobClock::now();
}

void runVideoDownloadJob(VideoDownloadRun run) {
  ToolJob& job = *run.job;
  readOutputLines(std::move(run.output), run.proc.get(),
                  [&job](const std::string& line) { job.appendLine(line); });
  // Comes after the reading, since a child blocked on a full pipe would not exit.
  const ExitStatus exit = run.proc->Wait();

  // Tested before the exit status, as an interrupted yt-dlp would otherwise be reported as failed.
  if (isJobCanceled(job, *run.ctx)) {
    finishJob(job, kJobCanceled, std::string(kJobCanceledMessage));
    Logf("動画ダウンロードジョブキャンセル [{}]", job.ID);
  } else if (!exit.Success()) {
    std::string err = run.ctx->reason() == Context::Reason::kDeadlineExceeded || exit.TimedOut
                          ? "ダウンロードがタイムアウトしました（最大30分）"
                          : fmt::format("yt-dlp が失敗しました: {}", exit.Message());
    Logf("動画ダウンロードジョブ失敗 [{}]: {}", job.ID, err);
    finishJob(job, kJobFailed, std::move(err));
  } else {
    CollectedFiles files = collectDownloadedFiles(run.tempDir, run.target);
    if (files.error) {
      Logf("動画ダウンロードジョブ失敗 [{}]: {}", job.ID, files.error->message());
      finishJob(job, kJobFailed, files.error->message());
    } else if (files.names.empty()) {
      finishJob(job, kJobFailed, "ダウンロードされたファイルが見つかりませんでした");
    } else {
      Logf("動画ダウンロードジョブ完了 [{}]: files=[{}]", job.ID, fmt::join(files.names, " "));
      {
        // Files are stored before the status changes, so a client that sees completed also sees
        // the names.
        std::lock_guard lock(job.mu);
        job.Files = files.names;
      }
      finishJob(job, kJobCompleted, "");
    }
  }
  removeJobTempDir(run.tempDir);
  // Must follow the isJobCanceled test, where a cancelled context counts as a cancelled download.
  run.ctx->Cancel();
}

}  // namespace vuzel
