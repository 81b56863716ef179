/*
 * Runs a playlist download from listing to final state. fetchPlaylistEntries turns yt-dlp's JSON
 * lines into entries, and runPlaylistDownloadJob walks them in order, handing each one that is not
 * skipped to downloadPlaylistItem, which works in a temporary directory of its own. Progress lives
 * in the shared ToolJob: its fields are changed here under job.mu, and the lock is released before
 * appendLine or finishJob is called. Cancellation travels through jobCtx, from which the listing
 * and each item derive a context with their own time limit.
 */
#include "downloads/playlist_job.h"

#include <boost/url/parse.hpp>

#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/go_text.h"
#include "base/json_reader.h"
#include "base/log.h"
#include "base/strings.h"
#include "downloads/download_url.h"
#include "downloads/downloaded_files.h"
#include "downloads/playlist_options.h"
#include "downloads/video_job.h"
#include "downloads/ytdlp_command.h"
#include "downloads/ytdlp_output.h"

namespace vuzel {

namespace {

// The timeout message in fetchPlaylistEntries states five minutes as fixed text, so the two must
// change together.
constexpr std::chrono::minutes kListingTimeLimit{5};

// Outcome of one entry. When neither canceled nor error is set, names holds at least one file. The
// output is kept for failures too, because the caller searches it for an error summary and for
// signs of a rate limit.
struct ItemResult {
  std::vector<std::string> names;
  std::string output;
  bool canceled = false;
  std::optional<Error> error;
};

// Text that does not parse as a URL gives an empty host.
std::string hostOf(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return {};
  // A host with a port does not count as YouTube's.
  if (parsed->has_port()) return std::string(parsed->encoded_host()) + ":";
  return std::string(parsed->encoded_host());
}

// Takes no lock itself: the caller must hold job.mu.
void touch(ToolJob& job) { job.UpdatedAt = JobClock::now(); }

// Downloads one entry into a fresh directory and moves the finished files to the target. Failures
// are returned in the result and not written to the job, so the caller decides whether the
// playlist goes on.
ItemResult downloadPlaylistItem(const ContextPtr& jobCtx, ToolJob& job, int width,
                                const PlaylistJobParams& p, const playlistEntry& entry) {
  ItemResult r;
  // parseFlatEntry may leave the URL empty; that costs this one entry and not the whole listing.
  if (entry.URL.empty()) {
    r.error = Error("動画 URL を解決できませんでした");
    return r;
  }
  Result<std::string> temp = makeJobTempDir(p.target);
  if (!temp.ok()) {
    r.error =
        Wrapf(temp.error(), "一時作業ディレクトリの作成に失敗しました: {}", temp.error().message());
    return r;
  }
  // Declared right after the directory exists, so each return below removes it together with
  // partial files. On success the finished files have already been moved out.
  struct TempGuard {
    std::string dir;
    ~TempGuard() { removeJobTempDir(dir); }
  } guard{*temp};

  const std::string nameTemplate = playlistNameTemplate(p.indexPrefix, width, entry.PlaylistIndex);
  std::vector<std::string> args =
      buildYtDlpDownloadArgs(*temp, nameTemplate, p.audioOnly, p.ffmpegLocation, true, entry.URL);
  // The time limit covers this entry alone, while canceling the job still reaches the process
  // through the parent context.
  ContextPtr ctx = Context::WithTimeout(jobCtx, kDownloadTimeLimit);
  Result<std::unique_ptr<Process>> proc =
      Process::Start(configureYtDlpCmd(ctx, p.ytDlpPath, p.customPaths, *temp, std::move(args)));
  if (!proc.ok()) {
    ctx->Cancel();
    r.error = Wrapf(proc.error(), "yt-dlp の起動に失敗しました: {}", proc.error().message());
    return r;
  }
  // The output is read to its end before Wait. With nobody reading, the tool could block on a full
  // pipe and never exit.
  readOutputLines((*proc)->TakeStdout(), proc->get(), [&](const std::string& line) {
    job.appendLine(line);
    appendErrorText(r.output, line);
  });
  const ExitStatus exit = (*proc)->Wait();
  // The reason is read before the routine Cancel below, so that it reflects how the run itself
  // ended.
  const bool timedOut = ctx->reason() == Context::Reason::kDeadlineExceeded;
  ctx->Cancel();
  // Cancellation is tested before the exit status, because a stopped process usually reports
  // failure too and would be counted as a failed item.
  if (isJobCanceled(job, *jobCtx)) {
    r.canceled = true;
    return r;
  }
  if (!exit.Success()) {
    r.error =
        Error(timedOut ? std::string("ダウンロードがタイムアウトしました（1件あたり最大30分）")
                       : exit.Message());
    return r;
  }
  CollectedFiles files = collectDownloadedFiles(*temp, p.target);
  if (files.error) {
    r.error = *files.error;
  } else if (files.names.empty()) {
    // A clean exit that leaves no finished file is still a failure, otherwise the item would count
    // as completed with nothing saved.
    r.error = Error("ダウンロードされたファイルが見つかりませんでした");
  } else {
    r.names = std::move(files.names);
  }
  return r;
}

// Clears the pause and entry fields that only make sense while the job runs.
void failPlaylistJob(ToolJob& job, std::string error) {
  finishJob(job, kJobFailed, std::move(error));
}

}  // namespace

// Turns one JSON line into an entry. Bad JSON or fields that cannot be read give an error, while a
// missing URL does not: the entry comes back with an empty URL.
Result<playlistEntry> parseFlatEntry(std::string_view line, int64_t count, bool youTubePlaylist,
                                     std::string_view playlistURL) {
  Result<json::Value> v = json::Parse(line);
  if (!v.ok()) return v.error();
  if (!v->is_object()) return json::TypeError(*v, "main.ytDlpFlatEntryJSON");
  std::string id, title, url, webpageURL;
  int64_t index = 0, autonumber = 0;
  Status s = json::ReadObject(*v, "ytDlpFlatEntryJSON",
                              {{"id", json::Bind(id)},
                               {"title", json::Bind(title)},
                               {"url", json::Bind(url)},
                               {"webpage_url", json::Bind(webpageURL)},
                               {"playlist_index", json::Bind(index)},
                               {"playlist_autonumber", json::Bind(autonumber)}});
  if (!s.ok()) return s.error();
  playlistEntry e;
  // The first positive number wins: playlist_index, then playlist_autonumber, then the caller's
  // count. With neither field set, a line that follows two good ones gets 3.
  e.PlaylistIndex = index > 0 ? index : autonumber > 0 ? autonumber : count;
  e.ID = std::string(TrimSpace(id));
  e.Title = std::string(TrimSpace(title));
  if (e.Title.empty()) e.Title = id;
  if (e.Title.empty()) e.Title = fmt::format("項目 {}", e.PlaylistIndex);
  // Entries of a page with several media elements all carry that page as `webpage_url`, which
  // would download every one of them for each entry; their `url` is the media file itself.
  Result<std::string> page = validateDownloadURL(webpageURL);
  // The comparison is exact and its left side is normalised, so playlistURL must come from
  // validateDownloadURL as well. An empty playlistURL turns the check off.
  const bool ownPage = page.ok() && !playlistURL.empty() && *page == playlistURL;
  const std::string* first = ownPage ? &url : &webpageURL;
  const std::string* second = ownPage ? &webpageURL : &url;
  // The first candidate that validates is used. Normally that is webpage_url with url as the
  // fallback; for an entry that carries the listed page itself the order is reversed.
  for (const std::string* candidate : {first, second}) {
    Result<std::string> valid = validateDownloadURL(*candidate);
    if (valid.ok()) {
      e.URL = *valid;
      break;
    }
  }
  // Last resort for a bare id, valid only when the playlist is on YouTube. On other hosts the id
  // says nothing about the address.
  if (e.URL.empty() && !e.ID.empty() && youTubePlaylist) e.URL = youTubeWatchURL(e.ID);
  return e;
}

// Lists the playlist without downloading it. Standard output carries one JSON object per line, and
// standard error goes to the job log and to errorText.
PlaylistListing fetchPlaylistEntries(const ContextPtr& jobCtx, const PlaylistJobParams& p,
                                     ToolJob& job) {
  PlaylistListing out;
  ContextPtr ctx = Context::WithTimeout(jobCtx, kListingTimeLimit);
  std::vector<std::string> args = {"--ignore-config",
                                   "--yes-playlist",
                                   "--flat-playlist",
                                   "--dump-json",
                                   "--no-warnings",
                                   "--sleep-requests",
                                   "1"};
  if (!p.items.empty()) args.insert(args.end(), {"--playlist-items", p.items});
  // The "--" ends option parsing, so the URL is taken as an argument even if it starts with a
  // dash.
  args.insert(args.end(), {"--", p.url});
  Command cmd = configureYtDlpCmd(ctx, p.ytDlpPath, p.customPaths, "", std::move(args));
  // Messages mixed into standard output would reach the JSON parser and fail there, so the streams
  // are kept apart.
  cmd.StderrToStdout = false;
  cmd.Stderr = StdStream::kPipe;
  Result<std::unique_ptr<Process>> proc = Process::Start(std::move(cmd));
  if (!proc.ok()) {
    ctx->Cancel();
    out.error = Wrapf(proc.error(), "yt-dlp の起動に失敗しました: {}", proc.error().message());
    return out;
  }
  Process* process = proc->get();
  // Both pipes must be drained at the same time, or yt-dlp could block on the one nobody reads.
  // The thread writes errorText while this function's own loop writes entries, so they share no
  // field of the result.
  std::thread errReader([&, fd = process->TakeStderr()]() mutable {
    readOutputLines(std::move(fd), process, [&](const std::string& line) {
      job.appendLine(line);
      appendErrorText(out.errorText, line);
    });
  });
  const bool youTube = isYouTubeHost(hostOf(p.url));
  std::optional<Error> parseError;
  int64_t good = 0;
  readOutputLines(process->TakeStdout(), process, [&](const std::string& line) {
    // Passing good + 1 means a line that fails to parse uses up no number.
    Result<playlistEntry> e = parseFlatEntry(line, good + 1, youTube, p.url);
    if (!e.ok()) {
      // Only the first parse error is kept. Reading goes on after it, so the process is not
      // blocked and can exit normally.
      if (!parseError) {
        parseError =
            Wrapf(e.error(), "再生リスト情報の解析に失敗しました: {}", e.error().message());
      }
      return;
    }
    ++good;
    out.entries.push_back(std::move(*e));
  });
  // The thread holds references to locals and writes into the result, so it must end before
  // errorText is used or the function returns.
  errReader.join();
  const ExitStatus exit = process->Wait();
  const bool timedOut = ctx->reason() == Context::Reason::kDeadlineExceeded;
  ctx->Cancel();
  if (!exit.Success()) {
    // The time limit is blamed only if the job itself has not ended. A failed exit takes
    // precedence over a parse error, which may be just its consequence.
    out.error = timedOut && !jobCtx->Done()
                    ? Error("再生リスト情報の取得がタイムアウトしました（最大5分）")
                    : Error(exit.Message());
  } else if (parseError) {
    out.error = std::move(parseError);
  }
  // A partial list is dropped, so the caller never starts on half a playlist.
  if (out.error) out.entries.clear();
  return out;
}

// Uses the largest index and not the number of entries, so that names sort in playlist order: 999
// gives 3, and a selection of 1500 to 1510 gives 4 although it has 11 entries.
int playlistIndexWidth(const std::vector<playlistEntry>& entries) {
  int64_t largest = 0;
  for (const playlistEntry& e : entries) largest = std::max(largest, e.PlaylistIndex);
  if (largest < 1000) return 3;
  return static_cast<int>(fmt::format("{}", largest).size());
}

std::string playlistNameTemplate(bool indexPrefix, int width, int64_t playlistIndex) {
  if (!indexPrefix) return std::string(kOutputNameTemplate);
  // The nested braces take the width as the second argument: index 7 with width 3 gives
  // "007_%(title)...", and yt-dlp fills in the rest. The "[%(id)s]" part is what isVideoIDInFiles
  // looks for on a later run.
  return fmt::format("{:0{}d}_%(title).140B [%(id)s].%(ext)s", playlistIndex, width);
}

void markPlaylistJobCanceled(ToolJob& job) {
  finishJob(job, kJobCanceled, std::string(kJobCanceledMessage));
  Logf("再生リストダウンロードジョブキャンセル [{}]", job.ID);
}

void runPlaylistDownloadJob(ContextPtr jobCtx, std::shared_ptr<ToolJob> jobPtr,
                            PlaylistJobParams p) {
  ToolJob& job = *jobPtr;
  struct CancelOnExit {
    ContextPtr ctx;
    ~CancelOnExit() { ctx->Cancel(); }
  } cancelOnExit{jobCtx};

  job.appendLine("再生リストの情報を取得中...");
  PlaylistListing listing = fetchPlaylistEntries(jobCtx, p, job);
  // Tested before the listing error, since canceling makes the listing fail as well and the job
  // would end as failed.
  if (isJobCanceled(job, *jobCtx)) return markPlaylistJobCanceled(job);
  if (listing.error) {
    const std::string summary =
        extractYtDlpErrorSummary(listing.errorText, listing.error->message());
    Logf("再生リスト情報取得失敗 [{}]: {}", job.ID, listing.error->message());
    return failPlaylistJob(job, fmt::format("再生リスト情報の取得に失敗しました: {}", summary));
  }
  if (listing.entries.empty()) {
    Logf("再生リスト対象0件 [{}]", job.ID);
    return failPlaylistJob(
        job, "再生リストに対象の動画が見つかりませんでした（指定範囲や URL を確認してください）");
  }
  const auto& entries = listing.entries;
  const int64_t total = static_cast<int64_t>(entries.size());
  {
    std::lock_guard lock(job.mu);
    job.TotalItems = total;
    touch(job);
  }
  job.appendLine(fmt::format("再生リストから {} 件の動画を検出しました。", total));
  const int width = playlistIndexWidth(entries);
  // The folder is read once, and names saved later are appended to this list. A video that appears
  // twice in the playlist is therefore skipped the second time when skipExisting is on.
  std::vector<std::string> saved = listTargetMediaFiles(p.target, p.audioOnly);

  int64_t completed = 0, skipped = 0, failed = 0;
  int failuresInRow = 0;
  // The counter is the position in this run, not the playlist index: for items 10 to 12 it goes
  // from 1 to 3 while PlaylistIndex goes from 10 to 12.
  for (int64_t i = 1; i <= total; ++i) {
    const playlistEntry& e = entries[static_cast<size_t>(i - 1)];
    if (isJobCanceled(job, *jobCtx)) return markPlaylistJobCanceled(job);
    {
      std::lock_guard lock(job.mu);
      job.Phase = "downloading";
      job.CurrentItemIndex = i;
      job.PlaylistIndex = e.PlaylistIndex;
      job.CurrentTitle = e.Title;
      job.Progress = 0;
      job.NextWaitSeconds = 0;
      job.NextResumeAt.reset();
      touch(job);
    }
    // A skip goes straight to the next entry without a pause. It also leaves failuresInRow as it
    // is: two failures, a skip and three more failures still stop the job.
    if (p.skipExisting && isVideoIDInFiles(saved, e.ID)) {
      ++skipped;
      {
        std::lock_guard lock(job.mu);
        job.SkippedItems = skipped;
        job.Progress = 100;
        touch(job);
      }
      job.appendLine(fmt::format("[{}/{}] スキップ（保存済み）: #{} {} [{}]", i, total,
                                 e.PlaylistIndex, e.Title, e.ID));
      continue;
    }
    job.appendLine(
        fmt::format("[{}/{}] ダウンロード開始: #{} {}", i, total, e.PlaylistIndex, e.Title));
    ItemResult r = downloadPlaylistItem(jobCtx, job, width, p, e);
    if (r.canceled || isJobCanceled(job, *jobCtx)) return markPlaylistJobCanceled(job);
    if (r.error) {
      ++failed;
      const std::string summary = extractYtDlpErrorSummary(r.output, r.error->message());
      {
        std::lock_guard lock(job.mu);
        job.FailedItems.push_back({e.PlaylistIndex, e.ID, e.Title, summary});
        touch(job);
      }
      job.appendLine(
          fmt::format("[{}/{}] 失敗: #{} {} ({})", i, total, e.PlaylistIndex, e.Title, summary));
      // A rate limit ends the job at once, whatever the failure count, because further requests
      // would meet the same refusal.
      if (isRateLimitOrBotError(r.output)) {
        Logf("再生リストジョブ レート制限検出中断 [{}]: {}", job.ID, summary);
        return failPlaylistJob(
            job,
            "YouTube 側からレート制限またはボット確認が検出されたため、安全のため中断しました"
            "（完了済みのファイルは保存されています）");
      }
      if (++failuresInRow >= kMaxConsecutiveFailures) {
        Logf("再生リストジョブ 連続失敗中断 [{}]: {}件連続", job.ID, failuresInRow);
        return failPlaylistJob(
            job, fmt::format("{}件連続で失敗したため中断しました（完了済みのファイルは保存されて"
                             "います）",
                             kMaxConsecutiveFailures));
      }
    } else {
      ++completed;
      saved.insert(saved.end(), r.names.begin(), r.names.end());
      {
        std::lock_guard lock(job.mu);
        job.Files.insert(job.Files.end(), r.names.begin(), r.names.end());
        job.CompletedItems = completed;
        job.Progress = 100;
        touch(job);
      }
      job.appendLine(fmt::format("[{}/{}] 完了: {}", i, total, fmt::join(r.names, ", ")));
      // Only a completed download breaks a run of failures.
      failuresInRow = 0;
    }
    // No pause follows the last entry, and a maximum of 0 turns pauses off. A failed entry is
    // followed by a pause like a completed one.
    if (i == total || p.maxWait <= 0) continue;
    const int64_t pause = randomIntInRange(p.minWait, p.maxWait);
    // With a minimum of 0 the draw itself can be 0, and the waiting phase is then left out.
    if (pause <= 0) continue;
    {
      std::lock_guard lock(job.mu);
      job.Phase = "waiting";
      job.NextWaitSeconds = pause;
      job.NextResumeAt = JobClock::now() + std::chrono::seconds(pause);
      touch(job);
    }
    job.appendLine(fmt::format("制限対策のため次の動画まで {} 秒待機中...", pause));
    // A true result means the context ended during the pause, so a cancel takes effect without
    // waiting out the remaining seconds.
    if (jobCtx->WaitFor(std::chrono::seconds(pause))) return markPlaylistJobCanceled(job);
  }
  // One saved or skipped entry is enough to end as completed, with the failures kept in
  // FailedItems. Three entries that all fail end here as failed, since they stay below the limit
  // for consecutive failures.
  if (completed > 0 || skipped > 0 || failed == 0) {
    finishJob(job, kJobCompleted, "");
  } else {
    finishJob(job, kJobFailed, "すべての動画のダウンロードに失敗しました");
  }
  Logf("再生リストダウンロードジョブ終了 [{}]: completed={} skipped={} failed={}", job.ID,
       completed, skipped, failed);
}

}  // namespace vuzel
