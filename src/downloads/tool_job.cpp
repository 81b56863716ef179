/*
 * Holds the table of background jobs and moves each from reservation to pruning. A start reserves
 * an entry already marked running, the worker feeds output lines into it and later sets a final
 * status, and queries hand out copies. The manager's mu_ guards the table and each job's mu guards
 * that job's fields. Where both are held, mu_ is taken first, so code holding a job's mu must not
 * call into the manager. Jobs are shared pointers, so one erased from the table lives on for its
 * other holders.
 */
#include "downloads/tool_job.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "base/strings.h"

namespace vuzel {

namespace {

constexpr size_t kJobIDBytes = 12;

}  // namespace

std::string FormatJobTime(JobTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  int64_t secs = ns.count() / 1000000000;
  int64_t frac = ns.count() % 1000000000;
  // Division truncates toward zero, so a time before 1970 needs a borrow: -0.5 s gives secs 0 and
  // frac -500000000, corrected to -1 and 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&tt, &local);
  std::array<char, 32> buf{};
  std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buf.data();
  if (frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    // 120000000 ns becomes "12" and 5000 ns becomes "000005"; the padding keeps the leading zeros,
    // and frac != 0 ensures a digit remains.
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  const long offset = local.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    // Works in minutes, with the sign taken from offset: -12600 s gives 210 minutes, so "-03:30".
    const long abs = std::labs(offset) / 60;
    out += fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', abs / 60, abs % 60);
  }
  return out;
}

void WriteJson(JsonWriter& w, const JobTime& t) { w.String(FormatJobTime(t)); }

std::string ToJson(const ToolJobSnapshot& s) {
  JsonWriter w;
  WriteJson(w, s);
  return std::move(w).Finish();
}

ToolJobSnapshot ToolJob::snapshot() const {
  std::lock_guard lock(mu);
  // Copies just the base part, as the mutex cannot be copied; the copy is complete before the lock
  // is released.
  return static_cast<const ToolJobSnapshot&>(*this);
}

void ToolJob::appendLine(std::string_view line) {
  static const RE2 kProgress(R"(\[download\]\s+(\d+(?:\.\d+)?)%)");
  std::lock_guard lock(mu);
  LastLine = std::string(line);
  if (Output.empty()) {
    Output = LastLine;
  } else {
    Output.reserve(Output.size() + 1 + line.size());
    Output += '\n';
    Output += line;
  }
  // Cuts whole bytes from the front, so the kept tail may begin mid-line: 65530 held plus a
  // newline and 10 new bytes is 65541, and the oldest 5 go.
  if (Output.size() > kJobOutputLimit) Output.erase(0, Output.size() - kJobOutputLimit);
  std::string number;
  // "[download]  42.7% of" yields 42.7; a line without such a percentage leaves Progress as it
  // was.
  if (RE2::PartialMatch(line, kProgress, &number)) {
    double v = std::strtod(number.c_str(), nullptr);
    Progress = std::clamp(v, 0.0, 100.0);
  }
  UpdatedAt = JobClock::now();
}

Result<std::string> generateJobID() {
  std::array<unsigned char, kJobIDBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    unsigned long code = ERR_get_error();
    // Empties this thread's OpenSSL error queue, so leftovers are not taken for the cause of a
    // later failure.
    ERR_clear_error();
    std::array<char, 256> text{};
    if (code != 0) ERR_error_string_n(code, text.data(), text.size());
    return Errorf("RAND_bytes: {}", code != 0 ? text.data() : "failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 15];
  }
  return id;
}

// The caller holds mu_ and no job's mu, since each job is locked here in turn and std::mutex is
// not recursive.
int toolJobManager::runningCountLocked() const {
  int n = 0;
  for (const auto& [id, job] : jobs_) {
    std::lock_guard lock(job->mu);
    if (job->Status == kJobRunning) ++n;
  }
  return n;
}

void toolJobManager::pruneCompletedLocked() {
  const size_t held = jobs_.size();
  if (held <= kRetainedJobThreshold) return;
  std::vector<std::pair<JobTime, std::string>> finished;
  for (const auto& [id, job] : jobs_) {
    std::lock_guard lock(job->mu);
    if (job->Status != kJobRunning) finished.emplace_back(job->UpdatedAt, id);
  }
  std::sort(finished.begin(), finished.end());
  // With 23 jobs held, 2 of them running, min(3, 21) drops the 3 finished ones updated longest
  // ago. Running jobs are not candidates, so the table may stay above the threshold.
  const size_t excess = std::min(held - kRetainedJobThreshold, finished.size());
  for (size_t i = 0; i < excess; ++i) jobs_.erase(finished[i].second);
}

namespace {
Error runningLimitError() {
  return Errorf("現在実行中のジョブが上限（{}件）に達しています。完了をお待ちください",
                kRunningJobLimit);
}
}  // namespace

Status toolJobManager::checkRunningLimit() const {
  std::lock_guard lock(mu_);
  if (runningCountLocked() >= kRunningJobLimit) return runningLimitError();
  return Ok();
}

Result<std::shared_ptr<ToolJob>> toolJobManager::reserveRunningJob(std::string_view jobType) {
  // One hold of mu_ spans the count and the insertion, so two simultaneous starts cannot both take
  // the last slot. The id source runs under it and must not call the manager.
  std::lock_guard lock(mu_);
  if (runningCountLocked() >= kRunningJobLimit) return runningLimitError();
  Result<std::string> id = ids_();
  if (!id.ok()) return Wrapf(id.error(), "ジョブIDの生成に失敗しました: {}", id.error().message());
  auto job = std::make_shared<ToolJob>();
  job->ID = *id;
  job->Type = std::string(jobType);
  job->Status = std::string(kJobRunning);
  job->CreatedAt = job->UpdatedAt = JobClock::now();
  jobs_[job->ID] = job;
  // The new job is already marked running, so this pruning cannot drop it.
  pruneCompletedLocked();
  return job;
}

void toolJobManager::removeJob(const std::string& id) {
  std::lock_guard lock(mu_);
  jobs_.erase(id);
}

bool toolJobManager::stopAll(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, job] : jobs_) {
      std::lock_guard jobLock(job->mu);
      if (job->Status == kJobRunning && job->cancel) cancels.push_back(job->cancel);
    }
  }
  // Called with no lock held, so a cancel function may itself take the job's or the manager's
  // lock.
  for (const auto& cancel : cancels) cancel();
  // Jobs report their end only through their status, so the wait polls it.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      // Tested before the deadline, so an idle manager returns true even when the deadline has
      // already passed.
      if (runningCountLocked() == 0) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::shared_ptr<ToolJob> toolJobManager::getJob(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

namespace {
constexpr std::string_view kNoJobID = "job_id を指定してください";
constexpr std::string_view kUnknownJob = "ジョブが見つかりません";
}  // namespace

Result<ToolJobSnapshot> toolJobManager::jobStatus(std::string_view rawId) const {
  const std::string id(TrimSpace(rawId));
  if (id.empty()) return Error::Invalid(std::string(kNoJobID));
  std::shared_ptr<ToolJob> job = getJob(id);
  if (!job) return Error::NotFound(std::string(kUnknownJob));
  return job->snapshot();
}

Result<ToolJobSnapshot> toolJobManager::cancelJob(std::string_view rawId) {
  const std::string id(TrimSpace(rawId));
  if (id.empty()) return Error::Invalid(std::string(kNoJobID));
  std::shared_ptr<ToolJob> job = getJob(id);
  if (!job) return Error::NotFound(std::string(kUnknownJob));
  std::function<void()> cancel;
  {
    std::lock_guard lock(job->mu);
    if (job->Status == kJobRunning) {
      // Set before cancel is called, so a worker woken by it finds the flag in isJobCanceled. The
      // worker writes the final status later, so the returned snapshot may still say running.
      job->canceledByUser = true;
      cancel = job->cancel;
    }
  }
  if (cancel) cancel();
  return job->snapshot();
}

std::vector<ToolJobSnapshot> toolJobManager::listJobs(std::string_view status) const {
  std::vector<std::shared_ptr<ToolJob>> all;
  {
    std::lock_guard lock(mu_);
    all.reserve(jobs_.size());
    for (const auto& [id, job] : jobs_) all.push_back(job);
  }
  std::vector<ToolJobSnapshot> out;
  // Copies each job, output included, after mu_ is released, so a long list does not hold up
  // starts and lookups.
  for (const auto& job : all) {
    ToolJobSnapshot s = job->snapshot();
    if (status.empty() || s.Status == status) out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const ToolJobSnapshot& a, const ToolJobSnapshot& b) {
    return a.CreatedAt > b.CreatedAt;
  });
  return out;
}

}  // namespace vuzel
