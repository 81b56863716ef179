/*
 * Checks how a download is started and how its job is then queried and cancelled. The target
 * folder is resolved below a root, and startDownload turns each bad request, missing tool or
 * failed reservation into an error of a fixed kind. The tests use real temp folders and a small
 * shell script as yt-dlp, and a job manager with predictable ids, so refusals can be compared
 * exactly and the job list checked for leftovers.
 */
#include "downloads/download_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vuzel {
namespace {

std::string script(const TempFolder& tmp, const std::string& name, const std::string& body) {
  const std::string path = tmp / name;
  // The stream is a temporary, so the file is closed at the end of this statement. A script still
  // open for writing can fail to execute on Linux.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Gives the ids "1", "2" and so on, counting anew for each manager. The counter is shared through
// a pointer because it must outlive this function and stay common to copies of the callback.
toolJobManager countingManager() {
  auto n = std::make_shared<int>(0);
  return toolJobManager([n]() -> Result<std::string> { return std::to_string(++*n); });
}

TEST(ResolveDownloadTarget, KindsOfRefusal) {
  TempFolder root;
  WriteFileText(root / "sub/keep.txt", "x");
  WriteFileText(root / "file.txt", "x");
  struct Case {
    std::string folder;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"../elsewhere", ErrorKind::kInvalid, "不正なフォルダパスです"},
      {"sub/../..", ErrorKind::kInvalid, "不正なフォルダパスです"},
      {"missing", ErrorKind::kNotFound, "対象フォルダが見つかりません"},
      {"file.txt", ErrorKind::kNotFound, "対象フォルダが見つかりません"},
  };
  // "sub" exists, so "sub/../.." is refused for climbing above the root, not for being missing. A
  // plain file gets the same answer as a missing folder.
  for (const auto& c : cases) {
    Result<std::string> got = resolveDownloadTarget(root.path(), c.folder);
    ASSERT_FALSE(got.ok()) << c.folder;
    EXPECT_EQ(got.error().kind(), c.kind) << c.folder;
    EXPECT_EQ(got.error().message(), c.message) << c.folder;
  }
  // The slashes at both ends are ignored, so "/sub/" means a folder below the root and not one at
  // the top of the file system. An empty folder means the root itself.
  Result<std::string> sub = resolveDownloadTarget(root.path(), "/sub/");
  ASSERT_TRUE(sub.ok()) << sub.error().message();
  EXPECT_EQ(*sub, root / "sub");
  Result<std::string> top = resolveDownloadTarget(root.path(), "");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(*top, root.path());
}

// Every refusal of the start comes back with the kind its answer's status follows from; none of
// them leaves a job behind.
TEST(StartDownload, RefusalsHaveKinds) {
  TempFolder tmp;
  WriteFileText(tmp / "root/sub/keep.txt", "x");
  const std::string ytDlp = script(tmp, "yt-dlp", "echo 2025.01.01");
  // The ffmpeg path names a file that is never created, which the audio row depends on.
  DownloadToolsConfig cfg{tmp / "root", ytDlp, tmp / "no-ffmpeg", {}};

  // Each row edits its own copy of this request and of cfg in one respect, so a refusal can be
  // traced to that edit.
  DownloadStartRequest good;
  good.folder = "sub";
  good.url = "https://example.com/watch?v=1";

  struct Case {
    const char* name;
    std::function<void(DownloadStartRequest&, DownloadToolsConfig&)> edit;
    ErrorKind kind;
    std::string message;  // empty: not compared
  } cases[] = {
      {"bad url", [](auto& q, auto&) { q.url = "ftp://example.com/x"; }, ErrorKind::kInvalid, ""},
      {"option as url", [](auto& q, auto&) { q.url = "--exec=x"; }, ErrorKind::kInvalid, ""},
      {"bad playlist range",
       [](auto& q, auto&) {
         q.playlistMode = true;
         q.rangeMode = "range";
         // Start 5 lies after end 2, so the range runs backwards.
         q.start = 5;
         q.end = 2;
       },
       ErrorKind::kInvalid, ""},
      {"bad interval",
       [](auto& q, auto&) {
         q.playlistMode = true;
         q.intervalPreset = "custom";
         // The minimum of 10 is above the maximum of 1.
         q.intervalMin = 10;
         q.intervalMax = 1;
       },
       ErrorKind::kInvalid, ""},
      {"no root", [](auto&, auto& c) { c.root.clear(); }, ErrorKind::kInternal,
       std::string(kNoDownloadRootMessage)},
      {"escaping folder", [](auto& q, auto&) { q.folder = "../x"; }, ErrorKind::kInvalid,
       "不正なフォルダパスです"},
      {"missing folder", [](auto& q, auto&) { q.folder = "nope"; }, ErrorKind::kNotFound,
       "対象フォルダが見つかりません"},
      {"no yt-dlp", [&](auto&, auto& c) { c.ytDlpPath = tmp / "no-yt-dlp"; }, ErrorKind::kInvalid,
       ""},
      {"audio without ffmpeg", [](auto& q, auto&) { q.audioOnly = true; }, ErrorKind::kInvalid, ""},
  };
  for (const auto& c : cases) {
    // A new manager for each row, so a job found in the list could only come from that row's
    // start.
    toolJobManager jobs = countingManager();
    DownloadStartRequest q = good;
    DownloadToolsConfig conf = cfg;
    c.edit(q, conf);
    Result<std::shared_ptr<ToolJob>> got = startDownload(nullptr, jobs, q, conf);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name << ": " << got.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
    EXPECT_TRUE(jobs.listJobs("").empty()) << c.name;
  }
}

TEST(StartDownload, RegistryRefusalIsAConflict) {
  TempFolder tmp;
  WriteFileText(tmp / "root/keep.txt", "x");
  const std::string ytDlp = script(tmp, "yt-dlp", "echo 2025.01.01");
  DownloadToolsConfig cfg{tmp / "root", ytDlp, "", {}};
  DownloadStartRequest q;
  q.url = "https://example.com/watch?v=1";

  // The running limit, before the tools are even inspected.
  toolJobManager full = countingManager();
  // The slots are filled by direct reservations, so no tool has to run to reach the limit.
  for (int i = 0; i < kRunningJobLimit; ++i) ASSERT_TRUE(full.reserveRunningJob("x").ok());
  Result<std::shared_ptr<ToolJob>> limited = startDownload(nullptr, full, q, cfg);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().kind(), ErrorKind::kConflict);
  // The text spells out a limit of 2, so it has to change together with kRunningJobLimit.
  EXPECT_NE(limited.error().message().find("上限（2件）"), std::string::npos);

  // A reservation that fails otherwise (no job id) is refused the same way, as the route always
  // answered it; no job is left behind.
  toolJobManager noIds([]() -> Result<std::string> { return Error("no randomness"); });
  Result<std::shared_ptr<ToolJob>> refused = startDownload(nullptr, noIds, q, cfg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kConflict);
  // The id generator's own message is kept after the prefix, so the cause stays readable.
  EXPECT_EQ(refused.error().message(), "ジョブIDの生成に失敗しました: no randomness");
  EXPECT_TRUE(noIds.listJobs("").empty());
}

TEST(ToolJobRequests, StatusAndCancelKinds) {
  toolJobManager jobs = countingManager();
  // The first id is "1", which the lookups below rely on; "9" is never handed out.
  auto job = jobs.reserveRunningJob("video_download");
  ASSERT_TRUE(job.ok());
  int cancels = 0;
  (*job)->cancel = [&cancels] { ++cancels; };

  // A blank id is an invalid request, while a well-formed but unknown one is not found.
  for (const char* id : {"", "  "}) {
    EXPECT_EQ(jobs.jobStatus(id).error().kind(), ErrorKind::kInvalid);
    EXPECT_EQ(jobs.cancelJob(id).error().message(), "job_id を指定してください");
  }
  EXPECT_EQ(jobs.jobStatus("9").error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(jobs.cancelJob("9").error().message(), "ジョブが見つかりません");

  // The id is trimmed before the lookup, so " 1 " finds job "1".
  Result<ToolJobSnapshot> status = jobs.jobStatus(" 1 ");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->ID, "1");

  // Cancelling a running job calls its callback once and marks it as cancelled by the user.
  ASSERT_TRUE(jobs.cancelJob("1").ok());
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE((*job)->canceledByUser);
  // A finished job is left as it is.
  (*job)->Status = std::string(kJobCompleted);
  // Cancelling after completion still succeeds, but the callback is not called again and the count
  // stays at 1.
  ASSERT_TRUE(jobs.cancelJob("1").ok());
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace vuzel
