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

// One playlist entry that could not be downloaded.
struct ToolJobFailedItem {
  int64_t Index = 0;
  std::string ID;
  std::string Title;
  std::string Error;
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
};

// RFC 3339 in the local zone with up to nine fractional digits, trailing zeros dropped.
std::string FormatJobTime(JobTime t);

void WriteJson(JsonWriter& w, const ToolJobSnapshot& s);
std::string ToJson(const ToolJobSnapshot& s);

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
