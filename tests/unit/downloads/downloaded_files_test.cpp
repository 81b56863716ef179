/*
 * Checks how finished downloads leave a job's work directory and land in the target folder, using
 * real files in temporary folders. The move step picks a free name, the collect step does the same
 * for a whole directory and reports the names given, and the listing and ID checks then look at
 * file names to tell what is already there. The tests share no state, so their order does not
 * matter.
 */
#include "downloads/downloaded_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

void touch(const std::string& path, const std::string& data = "x") { std::ofstream(path) << data; }

// Sorted because directory_iterator gives entries in an unspecified order, and the result is
// compared with fixed lists.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MoveFileUnique, CounterBeforeExtension) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {"clip.mp4", {}, "clip.mp4"},
      {"clip.mp4", {"clip.mp4"}, "clip (1).mp4"},
      {"clip.mp4", {"clip.mp4", "clip (1).mp4"}, "clip (2).mp4"},
      {"a.b [id].mp3", {"a.b [id].mp3"}, "a.b [id] (1).mp3"},
      {"noext", {"noext"}, "noext (1)"},
  };
  // The counter goes up until a name is free, so with "clip.mp4" and "clip (1).mp4" taken the
  // result is "clip (2).mp4". It goes before the last dot, as in "a.b [id] (1).mp3", or at the end
  // when the name has no dot.
  for (const auto& c : cases) {
    TempFolder tmp;
    fs::create_directory(tmp / "src");
    touch(tmp / ("src/" + c.name), "new");
    for (const auto& t : c.taken) touch(tmp / t, "old");
    Result<std::string> got = moveFileUnique(tmp / ("src/" + c.name), tmp.path(), c.name);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
    // The moved file holds "new" and the files in its way hold "old", so a replaced file shows up
    // here even if the returned name is right.
    for (const auto& t : c.taken) {
      std::ifstream in(tmp / t);
      std::string data;
      in >> data;
      EXPECT_EQ(data, "old") << "overwrote " << t;
    }
  }
}

TEST(MoveFileUnique, DanglingLinkCountsAsTaken) {
  TempFolder tmp;
  touch(tmp / "v.mp4");
  fs::create_directory(tmp / "out");
  // The link's target does not exist, so a check that follows links would report the name as free.
  // The link itself still occupies it.
  fs::create_symlink(tmp / "missing", tmp / "out/v.mp4");
  Result<std::string> got = moveFileUnique(tmp / "v.mp4", tmp / "out", "v.mp4");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "v (1).mp4");
}

TEST(CollectDownloadedFiles, MovesOnlyFinishedFiles) {
  TempFolder tmp;
  const std::string work = tmp / ".vuzel-ytdlp-x";
  fs::create_directory(work);
  for (const char* n :
       {"b [2].mp4", "a [1].mp4", "c.mp4.part", "c.mp4.ytdl", ".hidden", "d.PART"}) {
    touch(work + "/" + n);
  }
  fs::create_directory(work + "/sub");
  // The same name already in the target forces a rename, which proves that got.names carries the
  // final name and not the source name.
  touch(tmp / "a [1].mp4");
  CollectedFiles got = collectDownloadedFiles(work, tmp.path());
  ASSERT_FALSE(got.error);
  // The names come back in order although "b [2].mp4" was created first. "d.PART" counts as
  // finished because the suffix check is case-sensitive.
  EXPECT_EQ(got.names, (std::vector<std::string>{"a [1] (1).mp4", "b [2].mp4", "d.PART"}));
  EXPECT_EQ(names(work), (std::vector<std::string>{".hidden", "c.mp4.part", "c.mp4.ytdl", "sub"}));
}

TEST(CollectDownloadedFiles, UnreadableDirectory) {
  TempFolder tmp;
  CollectedFiles got = collectDownloadedFiles(tmp / "absent", tmp.path());
  ASSERT_TRUE(got.error);
  // Searching backwards from position 0 can match just at the start, so this is a prefix check.
  // The text after the prefix is left open.
  EXPECT_EQ(got.error->message().rfind("ダウンロード結果の読み取りに失敗しました: ", 0), 0u);
}

TEST(MakeJobTempDir, HiddenAndRemovable) {
  TempFolder tmp;
  Result<std::string> dir = makeJobTempDir(tmp.path());
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(fs::path(*dir).filename().string().rfind(".vuzel-ytdlp-", 0), 0u);
  // A file inside makes the directory non-empty, so removal has to clear the contents as well.
  touch(*dir + "/partial.part");
  removeJobTempDir(*dir);
  EXPECT_FALSE(fs::exists(*dir));
}

TEST(ListTargetMediaFiles, ByAudioMode) {
  TempFolder tmp;
  for (const char* n : {"a [1].mp4", "b [2].MP3", "c [3].webm", ".d.mp4", "e.mp4.part", "f.ytdl"}) {
    touch(tmp / n);
  }
  // A directory named like a video must not be listed, so the extension alone does not decide.
  fs::create_directory(tmp / "dir.mp4");
  // The extension is compared without regard to case here, so ".MP3" is audio.
  EXPECT_EQ(listTargetMediaFiles(tmp.path(), true), (std::vector<std::string>{"b [2].MP3"}));
  EXPECT_EQ(listTargetMediaFiles(tmp.path(), false),
            (std::vector<std::string>{"a [1].mp4", "c [3].webm"}));
  EXPECT_TRUE(listTargetMediaFiles(tmp / "absent", false).empty());
}

TEST(IsVideoIDInFiles, BracketedId) {
  const std::vector<std::string> files = {"001_Title [abc123].mp4"};
  EXPECT_TRUE(isVideoIDInFiles(files, "abc123"));
  // The ID has to fill the whole bracket: "abc" is just the start of "abc123" and does not match.
  EXPECT_FALSE(isVideoIDInFiles(files, "abc"));
  EXPECT_FALSE(isVideoIDInFiles(files, ""));
  EXPECT_FALSE(isVideoIDInFiles({"Title abc123.mp4"}, "abc123"));
}

}  // namespace
}  // namespace vuzel
