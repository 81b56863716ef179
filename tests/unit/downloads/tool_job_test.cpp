/*
 * Checks the record of a download job, the JSON made from it, and the registry that holds the
 * jobs. Output lines drive a job's progress and its stored text, and a snapshot is what gets
 * written as JSON. The registry hands out jobs up to a limit, then lists, prunes and stops them by
 * looking at each job's status, which the registry tests change under the job's own mutex. Tests
 * that format times set TZ for the whole process and clear it before they end.
 */
#include "downloads/tool_job.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace vuzel {
namespace {

TEST(ToolJobAppendLine, ProgressTable) {
  struct Case {
    const char* line;
    double before;
    double want;
  } cases[] = {
      {"[download]  42.5% of 10.00MiB", 0, 42.5},
      {"[download] 150% done", 0, 100},
      {"[download]   7% ", 50, 7},
      {"prefix [download] 3.25% tail [download] 9%", 0, 3.25},
      {"download 42%", 12, 12},
      {"[download] Destination: x.mp4", 12, 12},
      {"[download]42%", 12, 12},
  };
  // The percentage must follow "[download]" and at least one space, and the first match counts, so
  // 3.25 beats the later 9. Values above 100 are capped, progress may fall from 50 to 7, and a
  // line without a match keeps the old value. LastLine is updated either way.
  for (const auto& c : cases) {
    ToolJob job;
    job.Progress = c.before;
    job.appendLine(c.line);
    EXPECT_DOUBLE_EQ(job.Progress, c.want) << c.line;
    EXPECT_EQ(job.LastLine, c.line);
  }
}

TEST(ToolJobAppendLine, OutputKeepsTail) {
  ToolJob job;
  job.appendLine("first");
  job.appendLine("second");
  EXPECT_EQ(job.Output, "first\nsecond");
  // This line alone fills the limit, so what came before it and then some of its own start must be
  // cut once "last" is added. Trimming at the front keeps the newest text: the size is exactly the
  // limit and the final five bytes are "\nlast".
  const std::string big(kJobOutputLimit, 'x');
  job.appendLine(big);
  job.appendLine("last");
  EXPECT_EQ(job.Output.size(), kJobOutputLimit);
  EXPECT_EQ(job.Output.substr(job.Output.size() - 5), "\nlast");
  EXPECT_EQ(job.LastLine, "last");
}

TEST(GenerateJobID, HexOfTwelveBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    Result<std::string> id = generateJobID();
    ASSERT_TRUE(id.ok());
    // Twelve bytes at two hex digits each give 24 characters.
    EXPECT_EQ(id->size(), 24u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(FormatJobTime, RFC3339WithTrimmedFraction) {
  setenv("TZ", "Asia/Tokyo", 1);
  // Changing TZ in the environment is not enough by itself, because localtime_r is not required to
  // read it again. tzset puts the new zone into effect.
  tzset();
  const JobTime base = JobClock::from_time_t(1738282502);  // 2025-01-31T00:15:02Z
  EXPECT_EQ(FormatJobTime(base), "2025-01-31T09:15:02+09:00");
  // Trailing zeros of the fraction are cut: 500 ms is written as ".5", and a whole second has no
  // fraction at all.
  EXPECT_EQ(FormatJobTime(base + std::chrono::milliseconds(500)), "2025-01-31T09:15:02.5+09:00");
  EXPECT_EQ(FormatJobTime(base + std::chrono::nanoseconds(123456789)),
            "2025-01-31T09:15:02.123456789+09:00");
  setenv("TZ", "UTC", 1);
  tzset();
  // A zero offset is written as "Z" and not as "+00:00".
  EXPECT_EQ(FormatJobTime(base), "2025-01-31T00:15:02Z");
  unsetenv("TZ");
  tzset();
}

TEST(ToolJobSnapshot, JsonOmitsEmptyOptionalFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  ToolJobSnapshot s;
  s.ID = "abc";
  s.Type = "video_download";
  s.Status = "running";
  s.CreatedAt = s.UpdatedAt = JobClock::from_time_t(0);
  // Empty optional fields such as phase, url and files leave no key, but root_idx, progress,
  // last_line and output are written even when zero or empty.
  EXPECT_EQ(ToJson(s),
            R"({"id":"abc","type":"video_download","status":"running","root_idx":0,)"
            R"("progress":0,"last_line":"","output":"","created_at":"1970-01-01T00:00:00Z",)"
            R"("updated_at":"1970-01-01T00:00:00Z"})"
            "\n");
  s.Phase = "waiting";
  s.AudioOnly = true;
  s.Files = {"a <b>.mp4"};
  // Index, ID, title and error in that order. The empty ID must leave no "id" key in the item.
  s.FailedItems = {{3, "", "t", "ERROR: x"}};
  s.NextWaitSeconds = 5;
  s.NextResumeAt = JobClock::from_time_t(5);
  const std::string json = ToJson(s);
  // The searched text spans neighbouring keys, so it checks their order as well as their values.
  EXPECT_NE(json.find(R"("phase":"waiting","root_idx":0,"audio_only":true,"progress":0)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("files":["a \u003cb\u003e.mp4"])"), std::string::npos);
  EXPECT_NE(json.find(R"("failed_items":[{"index":3,"title":"t","error":"ERROR: x"}])"),
            std::string::npos);
  EXPECT_NE(json.find(R"("next_wait_seconds":5,"next_resume_at":"1970-01-01T00:00:05Z")"),
            std::string::npos);
  unsetenv("TZ");
  tzset();
}

// Every field set: the record table writes the same bytes as the hand-written writer it replaced.
TEST(ToolJobSnapshot, JsonOfEveryField) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  ToolJobSnapshot s;
  s.ID = "0123456789abcdef01234567";
  s.Type = "playlist_download";
  s.Status = "failed";
  s.Phase = "downloading";
  s.TargetFolder = "a/b \"c\"";
  s.RootIdx = -3;
  s.URL = "https://e.com/?a=1&b=<2>";
  s.AudioOnly = true;
  s.Progress = 42.125;
  s.LastLine = "[download]  42.1%";
  s.Output = "l1\nl2";
  s.Files = {"x.mp3", "y <z>.mp3"};
  s.TotalItems = 10;
  s.CurrentItemIndex = 4;
  s.PlaylistIndex = 7;
  s.CurrentTitle = "日本語";
  s.CompletedItems = 2;
  s.SkippedItems = 1;
  // The first item has no title and the second no ID, so each optional key is left out once. Index
  // 0 and the empty error of the second item are still written.
  s.FailedItems = {{3, "id3", "", "ERROR: a"}, {0, "", "t", ""}};
  s.NextWaitSeconds = 12;
  s.NextResumeAt = JobClock::from_time_t(1738282502) + std::chrono::milliseconds(250);
  s.Error = "boom";
  // One nanosecond gives ".000000001": leading zeros of the fraction stay, unlike the trailing
  // ones cut from the 250 ms above.
  s.CreatedAt = JobClock::from_time_t(1738282502) + std::chrono::nanoseconds(1);
  s.UpdatedAt = JobClock::from_time_t(1738282503);
  const std::string job =
      R"({"id":"0123456789abcdef01234567","type":"playlist_download","status":"failed",)"
      R"("phase":"downloading","target_folder":"a/b \"c\"","root_idx":-3,)"
      R"("url":"https://e.com/?a=1\u0026b=\u003c2\u003e","audio_only":true,"progress":42.125,)"
      R"("last_line":"[download]  42.1%","output":"l1\nl2",)"
      R"("files":["x.mp3","y \u003cz\u003e.mp3"],"total_items":10,"current_item_index":4,)"
      R"("playlist_index":7,"current_title":"日本語","completed_items":2,"skipped_items":1,)"
      R"("failed_items":[{"index":3,"id":"id3","error":"ERROR: a"},{"index":0,"title":"t",)"
      R"("error":""}],"next_wait_seconds":12,"next_resume_at":"2025-01-31T09:15:02.25+09:00",)"
      R"("error":"boom","created_at":"2025-01-31T09:15:02.000000001+09:00",)"
      R"("updated_at":"2025-01-31T09:15:03+09:00"})";
  // The text is kept without the final newline so that it can be embedded in the list and cancel
  // answers below.
  EXPECT_EQ(ToJson(s), job + "\n");

  // Builds a new writer for each record, because Finish is called on an rvalue and uses the writer
  // up. As a generic lambda it picks the WriteJson overload for the record type.
  auto json = [](const auto& record) {
    JsonWriter w;
    WriteJson(w, record);
    return std::move(w).Finish();
  };
  // An empty list must be written as [] and not as null.
  EXPECT_EQ(json(ToolJobList{}), "{\"jobs\":[]}\n");
  EXPECT_EQ(json(ToolJobList{{s, s}}), "{\"jobs\":[" + job + "," + job + "]}\n");
  EXPECT_EQ(json(ToolJobCancelAnswer{s}), "{\"job\":" + job + ",\"status\":\"ok\"}\n");
  EXPECT_EQ(json(ToolJobStarted{"abc"}), "{\"job_id\":\"abc\"}\n");
  unsetenv("TZ");
  tzset();
}

// A registry with predictable ids.
toolJobManager countingManager() {
  // The generator lives on inside the manager after this function returns, so the counter is
  // shared by pointer; a reference to a local would dangle. The first ID is "1".
  auto n = std::make_shared<int>(0);
  return toolJobManager([n]() -> Result<std::string> { return std::to_string(++*n); });
}

// Sets status and time together under the job's mutex. Passing the time in lets a test choose the
// finishing order without waiting.
void finish(ToolJob& job, std::string_view status, JobTime at) {
  std::lock_guard lock(job.mu);
  job.Status = std::string(status);
  job.UpdatedAt = at;
}

TEST(ToolJobManager, RunningLimitCountsBothTypes) {
  toolJobManager m = countingManager();
  auto a = m.reserveRunningJob("video_download");
  auto b = m.reserveRunningJob("playlist_download");
  ASSERT_TRUE(a.ok() && b.ok());
  // One job of each type uses up the limit of two, so the limit is common to both types.
  auto c = m.reserveRunningJob("video_download");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "現在実行中のジョブが上限（2件）に達しています。完了をお待ちください");
  // The status change alone frees the slot; the manager is not told separately.
  finish(**a, kJobCompleted, JobClock::now());
  EXPECT_TRUE(m.reserveRunningJob("video_download").ok());
}

TEST(ToolJobManager, IdFailureIsWrapped) {
  toolJobManager m([]() -> Result<std::string> { return Error("no entropy"); });
  auto r = m.reserveRunningJob("video_download");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "ジョブIDの生成に失敗しました: no entropy");
}

TEST(ToolJobManager, PruneDropsOldestFinishedAndKeepsRunning) {
  toolJobManager m = countingManager();
  // An hour back, so that the finish times below all lie in the past. Job 0 ends at t0 plus 50
  // minutes and jobs 1 to 19 at t0 plus 1 to 19 seconds, which makes job 1 the oldest by finish
  // time although job 0 was created first.
  const JobTime t0 = JobClock::now() - std::chrono::hours(1);
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    auto job = m.reserveRunningJob("video_download");
    ASSERT_TRUE(job.ok());
    // The first job finished last, the second earliest.
    finish(**job, kJobFailed,
           i == 0 ? t0 + std::chrono::minutes(50) : t0 + std::chrono::seconds(i));
    ids.push_back((*job)->ID);
  }
  // This is the 21st job, so one has to go to get back to 20. ids[1] is dropped and ids[0] stays,
  // which shows that finish time decides and not creation order.
  auto running = m.reserveRunningJob("video_download");
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(m.listJobs("").size(), 20u);
  EXPECT_EQ(m.getJob(ids[1]), nullptr);
  EXPECT_NE(m.getJob(ids[0]), nullptr);
  EXPECT_NE(m.getJob((*running)->ID), nullptr);
}

TEST(ToolJobManager, ListFiltersAndSortsNewestFirst) {
  toolJobManager m = countingManager();
  auto a = m.reserveRunningJob("video_download");
  auto b = m.reserveRunningJob("video_download");
  ASSERT_TRUE(a.ok() && b.ok());
  {
    // Both jobs are created almost at the same moment. Moving one back ten seconds makes the
    // expected order certain.
    std::lock_guard lock((*a)->mu);
    (*a)->CreatedAt -= std::chrono::seconds(10);
  }
  finish(**b, kJobCanceled, JobClock::now());
  auto all = m.listJobs("");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ID, (*b)->ID);
  EXPECT_EQ(m.listJobs("running").size(), 1u);
  EXPECT_TRUE(m.listJobs("nothing").empty());
  m.removeJob((*a)->ID);
  // Removing an unknown ID does nothing, so the count below drops by just one.
  m.removeJob("absent");
  EXPECT_EQ(m.listJobs("").size(), 1u);
}

}  // namespace
}  // namespace vuzel

namespace vuzel {
namespace {

// Shutdown cancels the running jobs and waits for them; a job that ignores its cancel is given
// up at the deadline.
TEST(ToolJobManagerStopAll, CancelsRunningJobsAndWaits) {
  toolJobManager jobs;
  auto obeys = jobs.reserveRunningJob("video_download");
  auto ignores = jobs.reserveRunningJob("video_download");
  ASSERT_TRUE(obeys.ok() && ignores.ok());
  // Declared outside the callback because the threads it starts outlive the cancel call and have
  // to be joined here.
  std::vector<std::thread> ends;
  // A plain pointer: the job owns its cancel, so a shared one would keep it alive forever.
  (*obeys)->cancel = [job = obeys->get(), &ends] {
    // The cancel returns at once and the status changes 100 ms later on another thread, so stopAll
    // has to keep waiting and not look just once.
    ends.emplace_back([job] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(job->mu);
      job->Status = std::string(kJobCanceled);
    });
  };
  // This cancel records the call and leaves the status as running, which forces stopAll to run
  // into its deadline.
  bool ignoredCalled = false;
  (*ignores)->cancel = [&ignoredCalled] { ignoredCalled = true; };

  const auto start = std::chrono::steady_clock::now();
  // False means that a job was still running at the deadline. The elapsed time checked next proves
  // that stopAll did not give up early.
  EXPECT_FALSE(jobs.stopAll(start + std::chrono::milliseconds(400)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  // A joinable std::thread ends the program when destroyed, so the threads are joined before the
  // vector goes away.
  for (auto& t : ends) t.join();
  EXPECT_TRUE(ignoredCalled);
  EXPECT_EQ(jobs.getJob((*obeys)->ID)->snapshot().Status, kJobCanceled);

  {
    std::lock_guard lock((*ignores)->mu);
    (*ignores)->Status = std::string(kJobFailed);
  }
  // The deadline has already been reached, yet the result is true because no job is running any
  // more.
  EXPECT_TRUE(jobs.stopAll(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace vuzel
