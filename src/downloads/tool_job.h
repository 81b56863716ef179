// Background download jobs: the job record with its JSON form, and the in-memory registry that
// limits how many run at once and forgets old finished ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/record_fields.h"

namespace vuzel {

using JobClock = std::chrono::system_clock;
using JobTime = JobClock::time_point;

inline constexpr std::string_view kJobRunning = "running";
inline constexpr std::string_view kJobCompleted = "completed";
inline constexpr std::string_view kJobFailed = "failed";
inline constexpr std::string_view kJobCanceled = "canceled";
inline constexpr std::string_view kJobCanceledMessage = "ダウンロードがキャンセルされました";

inline constexpr int kRunningJobLimit = 2;
inline constexpr size_t kRetainedJobThreshold = 20;
inline constexpr size_t kJobOutputLimit = 65536;

// RFC 3339 in the local zone with up to nine fractional digits, trailing zeros dropped.
std::string FormatJobTime(JobTime t);
// A job time in its JSON form, the FormatJobTime text (for the record tables below).
void WriteJson(JsonWriter& w, const JobTime& t);

// One playlist entry that could not be downloaded.
struct ToolJobFailedItem {
  int64_t Index = 0;
  std::string ID;
  std::string Title;
  std::string Error;

  static constexpr std::string_view kRecordName = "ToolJobFailedItem";
  static constexpr auto Fields() {
    using F = ToolJobFailedItem;
    return std::tuple(Field("Index", "index", &F::Index), Field("ID", "id", &F::ID, Omit::kEmpty),
                      Field("Title", "title", &F::Title, Omit::kEmpty),
                      Field("Error", "error", &F::Error));
  }
};

// The public state of a job, also its JSON form.
struct ToolJobSnapshot {
  std::string ID;
  std::string Type;
  std::string Status;
  std::string Phase;
  std::string TargetFolder;
  int64_t RootIdx = 0;
  std::string URL;
  bool AudioOnly = false;
  double Progress = 0;
  std::string LastLine;
  std::string Output;
  std::vector<std::string> Files;
  int64_t TotalItems = 0;
  int64_t CurrentItemIndex = 0;
  int64_t PlaylistIndex = 0;
  std::string CurrentTitle;
  int64_t CompletedItems = 0;
  int64_t SkippedItems = 0;
  std::vector<ToolJobFailedItem> FailedItems;
  int64_t NextWaitSeconds = 0;
  std::optional<JobTime> NextResumeAt;
  std::string Error;
  JobTime CreatedAt{};
  JobTime UpdatedAt{};

  static constexpr std::string_view kRecordName = "ToolJobSnapshot";
  static constexpr auto Fields() {
    using S = ToolJobSnapshot;
    return std::tuple(
        Field("ID", "id", &S::ID), Field("Type", "type", &S::Type),
        Field("Status", "status", &S::Status), Field("Phase", "phase", &S::Phase, Omit::kEmpty),
        Field("TargetFolder", "target_folder", &S::TargetFolder, Omit::kEmpty),
        Field("RootIdx", "root_idx", &S::RootIdx), Field("URL", "url", &S::URL, Omit::kEmpty),
        Field("AudioOnly", "audio_only", &S::AudioOnly, Omit::kEmpty),
        Field("Progress", "progress", &S::Progress), Field("LastLine", "last_line", &S::LastLine),
        Field("Output", "output", &S::Output), Field("Files", "files", &S::Files, Omit::kEmpty),
        Field("TotalItems", "total_items", &S::TotalItems, Omit::kEmpty),
        Field("CurrentItemIndex", "current_item_index", &S::CurrentItemIndex, Omit::kEmpty),
        Field("PlaylistIndex", "playlist_index", &S::PlaylistIndex, Omit::kEmpty),
        Field("CurrentTitle", "current_title", &S::CurrentTitle, Omit::kEmpty),
        Field("CompletedItems", "completed_items", &S::CompletedItems, Omit::kEmpty),
        Field("SkippedItems", "skipped_items", &S::SkippedItems, Omit::kEmpty),
        Field("FailedItems", "failed_items", &S::FailedItems, Omit::kEmpty),
        Field("NextWaitSeconds", "next_wait_seconds", &S::NextWaitSeconds, Omit::kEmpty),
        Field("NextResumeAt", "next_resume_at", &S::NextResumeAt, Omit::kAbsent),
        Field("Error", "error", &S::Error, Omit::kEmpty),
        Field("CreatedAt", "created_at", &S::CreatedAt),
        Field("UpdatedAt", "updated_at", &S::UpdatedAt));
  }
};

// The snapshot as JSON text (WriteJson of the record table).
std::string ToJson(const ToolJobSnapshot& s);

// The answers of the job routes: the list, and a cancelled job.
struct ToolJobList {
  std::vector<ToolJobSnapshot> Jobs;

  static constexpr std::string_view kRecordName = "ToolJobList";
  static constexpr auto Fields() { return std::tuple(Field("Jobs", "jobs", &ToolJobList::Jobs)); }
};

struct ToolJobCancelAnswer {
  ToolJobSnapshot Job;
  std::string Status = "ok";

  static constexpr std::string_view kRecordName = "ToolJobCancelAnswer";
  static constexpr auto Fields() {
    return std::tuple(Field("Job", "job", &ToolJobCancelAnswer::Job),
                      Field("Status", "status", &ToolJobCancelAnswer::Status));
  }
};

// The answer of a started job.
struct ToolJobStarted {
  std::string JobID;

  static constexpr std::string_view kRecordName = "ToolJobStarted";
  static constexpr auto Fields() {
    return std::tuple(Field("JobID", "job_id", &ToolJobStarted::JobID));
  }
};

// A job: its public fields, guarded by mu, plus the cancellation of its run.
class ToolJob : public ToolJobSnapshot {
 public:
  mutable std::mutex mu;
  std::function<void()> cancel;  // may be empty until the start route sets it
  bool canceledByUser = false;

  ToolJobSnapshot snapshot() const;
  // Records one output line: last line, the bounded output tail, the progress percentage.
  void appendLine(std::string_view line);
};

// 12 random bytes as 24 lower-case hexadecimal digits.
Result<std::string> generateJobID();

class toolJobManager {
 public:
  using IdSource = std::function<Result<std::string>()>;
  toolJobManager() : toolJobManager(generateJobID) {}
  explicit toolJobManager(IdSource ids) : ids_(std::move(ids)) {}

  // A new running job, or the limit message when kRunningJobLimit jobs run already.
  Result<std::shared_ptr<ToolJob>> reserveRunningJob(std::string_view jobType);
  // The limit message when kRunningJobLimit jobs run already: a start refused for that need not
  // inspect the tools first. The reservation checks again.
  Status checkRunningLimit() const;
  void removeJob(const std::string& id);
  std::shared_ptr<ToolJob> getJob(const std::string& id) const;
  // Snapshots, newest first; an empty filter lists every status.
  std::vector<ToolJobSnapshot> listJobs(std::string_view status) const;
  // The job's state by its id (trimmed): kInvalid for an empty id, kNotFound for an unknown one.
  Result<ToolJobSnapshot> jobStatus(std::string_view id) const;
  // Asks a running job to stop (as cancelled by the user) and returns its state; a finished one
  // is left as it is. Same errors as jobStatus.
  Result<ToolJobSnapshot> cancelJob(std::string_view id);

  // At shutdown: cancels every running job and waits until none runs or `deadline` passes, so
  // that no yt-dlp outlives the server and each job removes its temporary folder. Returns whether
  // all jobs finished in time.
  bool stopAll(std::chrono::steady_clock::time_point deadline);

 private:
  int runningCountLocked() const;
  void pruneCompletedLocked();

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<ToolJob>> jobs_;
  IdSource ids_;
};

}  // namespace vuzel
