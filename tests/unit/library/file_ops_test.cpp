/*
 * Exercises the file operations on real files below a temporary folder: finding a free destination
 * name, copying, moving, checking names, renaming, creating folders and transferring images. The
 * first tests call the free functions with full paths; the later ones go through a Service built
 * on root_ and pass paths relative to it. Results are judged by the returned value or error and,
 * where files may change, also by what the folders hold afterwards.
 */
#include "library/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/service.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Yields an empty string when the file cannot be opened, so comparing with known content also
// catches a missing file.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names in a folder, hidden ones included, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order; sorting lets the tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test an empty folder. The process id in its name keeps test processes running at the
// same time apart, and the removal in SetUp clears what an aborted run left.
class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("file_ops_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates missing parent folders and replaces earlier content. The stream is a temporary, so the
  // file is closed when the statement ends.
  void Touch(const std::string& rel, const std::string& data = "x") {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }

  fs::path root_;
};

TEST_F(FileOps, UniqueDestinationPicksFirstFreeNumberedName) {
  Touch("photo.png");
  Touch("photo_1.png");
  Touch("archive.tar.gz");
  Touch("README");
  Touch(".png");
  fs::create_symlink(root_ / "gone", root_ / "link.png");  // dangling: still taken
  // The number goes before the last dot: photo.png and photo_1.png are taken, so photo_2.png
  // follows, while archive.tar.gz becomes archive.tar_1.gz. A name without a dot gets the number
  // at its end, and .png counts as an empty stem plus extension, giving _1.png.
  struct Case {
    std::string name;
    std::string want;
    bool renamed;
  } cases[] = {
      {"new.png", "new.png", false},
      {"photo.png", "photo_2.png", true},
      {"archive.tar.gz", "archive.tar_1.gz", true},
      {"README", "README_1", true},
      {".png", "_1.png", true},
      {"link.png", "link_1.png", true},
  };
  for (const Case& c : cases) {
    Result<UniqueDestination> got = GetUniqueDestinationPath(root_.string(), c.name);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->Path, (root_ / c.want).string()) << c.name;
    EXPECT_EQ(got->Renamed, c.renamed) << c.name;
  }
}

TEST_F(FileOps, UniqueDestinationEndsWhenEveryQueryFails) {
  Touch("file");
  // Below a regular file every query fails with "not a directory", never with "not found".
  Result<UniqueDestination> got = GetUniqueDestinationPath((root_ / "file").string(), "a.png");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("空いているファイル名が見つかりません: a.png", 0), 0u)
      << got.error().message();
}

TEST_F(FileOps, UniqueDestinationTriesABoundedNumberOfNames) {
  Touch("a.png");
  // Together with a.png this takes the names up to the last number tried, so no candidate is free.
  for (int n = 1; n <= kMaxUniqueCandidates; ++n) Touch("a_" + std::to_string(n) + ".png");
  Result<UniqueDestination> got = GetUniqueDestinationPath(root_.string(), "a.png");
  ASSERT_FALSE(got.ok()) << got->Path;
  EXPECT_EQ(got.error().message(),
            "空いているファイル名が見つかりません (10000 件まで試しました): a.png");
  // A NUL would make every candidate the same file for the system calls.
  Result<UniqueDestination> nul = GetUniqueDestinationPath(root_.string(), "a.png\0.jpg"s);
  ASSERT_FALSE(nul.ok());
}

TEST_F(FileOps, CopyKeepsBytesAndModeAndLeavesNoTemporaryName) {
  // 3,145,728 bytes plus 3, so that the copy does not end on a round block boundary.
  Touch("src/a.png", std::string(3 << 20, 'z') + "end");
  fs::permissions(root_ / "src/a.png", fs::perms(0640));
  fs::create_directories(root_ / "dst");
  ASSERT_TRUE(copyFile((root_ / "src/a.png").string(), (root_ / "dst/b.png").string()).ok());
  EXPECT_EQ(ReadAll(root_ / "dst/b.png"), ReadAll(root_ / "src/a.png"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "dst/b.png").c_str(), &st), 0);
  const mode_t mask = ::umask(0);  // read the mask without keeping the change
  ::umask(mask);
  // The mode passes through the process mask: 0640 under a mask of 022 stays 0640, under 077 it
  // becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~static_cast<unsigned>(mask));
  EXPECT_EQ(Names(root_ / "dst"), std::vector<std::string>{"b.png"});
}

TEST_F(FileOps, CopyFailuresLeaveTheDestinationUntouched) {
  fs::create_directories(root_ / "dir.png");
  ::mkfifo((root_ / "pipe.png").c_str(), 0600);
  Touch("dst/keep.png", "old");
  const std::string dst = (root_ / "dst/keep.png").string();
  // The three sources are a missing file, a folder and a pipe. No process writes to the pipe, so a
  // plain blocking open for reading would hang this test rather than fail it.
  for (const char* src : {"missing.png", "dir.png", "pipe.png"}) {
    EXPECT_FALSE(copyFile((root_ / src).string(), dst).ok()) << src;
    EXPECT_EQ(ReadAll(dst), "old") << src;
    EXPECT_EQ(Names(root_ / "dst"), std::vector<std::string>{"keep.png"}) << src;
  }
  // A destination folder that does not exist: nothing is created anywhere.
  Touch("a.png");
  EXPECT_FALSE(copyFile((root_ / "a.png").string(), (root_ / "nope/a.png").string()).ok());
  EXPECT_FALSE(fs::exists(root_ / "nope"));
}

TEST_F(FileOps, MoveRenamesWithinAndCopiesAcrossFileSystems) {
  Touch("a.png", "data");
  ASSERT_TRUE(moveFile((root_ / "a.png").string(), (root_ / "b.png").string()).ok());
  EXPECT_FALSE(fs::exists(root_ / "a.png"));
  EXPECT_EQ(ReadAll(root_ / "b.png"), "data");

  // rename cannot cross file systems, so the second half needs two different device numbers.
  // Without them the test ends as skipped, after the rename within one folder has been checked.
  struct stat here {
  }, shm{};
  if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system to move across";
  }
  const fs::path other = fs::path("/dev/shm") / ("file_ops_" + std::to_string(::getpid()));
  fs::create_directories(other);
  Status moved = moveFile((root_ / "b.png").string(), (other / "c.png").string());
  // What the checks need is read before the folder in /dev/shm is removed, and the assertions come
  // last: TearDown clears root_ alone, and a failed ASSERT would return before the removal.
  const std::string got = ReadAll(other / "c.png");
  const std::vector<std::string> names = Names(other);
  fs::remove_all(other);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_FALSE(fs::exists(root_ / "b.png"));
  EXPECT_EQ(got, "data");
  EXPECT_EQ(names, std::vector<std::string>{"c.png"});
}

TEST(NameRules, Table) {
  // The four flags are the expected answers of the four rule sets, in the order of the checks
  // below. The sets differ on two rows: a single dot passes for the folder rename request and for
  // creation, and a..b passes for the folder rename alone.
  struct Case {
    std::string name;
    bool file, folderRenameRequest, folderRename, folderCreate;
  } cases[] = {
      {"ok.png", true, true, true, true},     {"", false, false, false, false},
      {".", false, true, false, true},        {"..", false, false, false, false},
      {"a..b", false, false, true, false},    {"a:b", false, false, false, false},
      {"a/b", false, false, false, false},    {"a\\b", false, false, false, false},
      {"a|b", false, false, false, false},    {"a\0b"s, false, false, false, false},
      {".hidden", true, true, true, true},    {"写真 2024", true, true, true, true},
      {"a\x01b", false, false, false, false}, {"a\tb", false, false, false, false},
      {"a\x1f", false, false, false, false},  {"a\x7f", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptableName(c.name, kFileNameRules), c.file) << c.name;
    EXPECT_EQ(IsAcceptableName(c.name, kFolderRenameRequestRules), c.folderRenameRequest) << c.name;
    EXPECT_EQ(IsAcceptableName(c.name, kFolderRenameRules), c.folderRename) << c.name;
    EXPECT_EQ(IsAcceptableName(c.name, kFolderCreateRules), c.folderCreate) << c.name;
  }
}

TEST_F(FileOps, RenameFileAndFolder) {
  Touch("a.png");
  Touch("b.png");
  Touch("sub/c.png");
  Touch("photos/x.png");
  fs::create_directories(root_ / "other");
  const Service svc(root_.string());
  // The rows run in order on one tree and build on each other: a.png becomes a2.png, which then
  // blocks b.png from taking that name, and photos becomes Photos, the folder that later rows
  // address. Spaces around a new name are dropped, and the answer is a cleaned path, so
  // ./sub//d.png comes back as sub/d.png.
  struct Case {
    bool folder;
    std::string rel, newName;
    std::string want;  // new relative path or error message
    bool ok;
  } cases[] = {
      {false, "a.png", " a2.png ", "a2.png", true},
      {false, "sub/c.png", "d.png", "sub/d.png", true},
      {false, "b.png", "b.png", "b.png", true},  // own name: nothing to do
      {false, "./sub//d.png", "d.png", "sub/d.png", true},
      {false, "b.png", "a2.png", "変更後の名前「a2.png」のファイルまたはフォルダが既に存在します",
       false},
      {false, "b.png", "other", "変更後の名前「other」のファイルまたはフォルダが既に存在します",
       false},
      {false, "b.png", "x:y.png", "ファイル名に使用できない文字が含まれているか、空です", false},
      {false, "b.png", "..", "ファイル名に使用できない文字が含まれているか、空です", false},
      {false, "missing.png", "z.png", "変更対象のファイルが見つかりません: missing.png", false},
      {false, "sub", "z", "ファイルではありません: sub", false},
      {false, ".", "z", "ルートディレクトリまたは無効なパスは変更できません", false},
      {false, "../b.png", "z", "不正なパスです: ../b.png", false},
      {true, "photos", "Photos", "Photos", true},
      {true, "Photos", "other", "変更後の名前「other」のフォルダまたはファイルが既に存在します",
       false},
      {true, "Photos", "..", "フォルダ名に使用できない文字が含まれているか、空です", false},
      {true, "b.png", "z", "ディレクトリではありません: b.png", false},
      {true, "nope", "z", "変更対象のフォルダが見つかりません: nope", false},
      {true, "", "z", "ルートディレクトリまたは無効なパスは変更できません", false},
      {true, "Photos", "a..b", "不正なパスです: a..b", false},
  };
  for (const Case& c : cases) {
    Result<std::string> got =
        c.folder ? svc.RenameFolder(c.rel, c.newName) : svc.RenameFile(c.rel, c.newName);
    ASSERT_EQ(got.ok(), c.ok) << c.rel << " -> " << c.newName << ": "
                              << (got.ok() ? *got : got.error().message());
    // want holds the new path for an accepted row and the message for a refused one, so one
    // comparison serves both.
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.rel << " -> " << c.newName;
  }
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"Photos", "a2.png", "b.png", "other", "sub"}));
  EXPECT_TRUE(fs::exists(root_ / "Photos/x.png"));
}

// The kind tells a caller what went wrong without reading the text.
TEST_F(FileOps, RenameRefusalKinds) {
  Touch("a.png");
  Touch("b.png");
  Touch("sub/c.png");
  fs::create_directories(root_ / "folder");
  fs::create_directories(root_ / "other");
  const Service svc(root_.string());
  // Each row is refused, so the tree stays as built and the rows do not depend on each other. A
  // path of the wrong type is kInvalid, a missing one kNotFound, and a taken name is kConflict
  // whether a file or a folder holds it.
  struct Case {
    bool folder;
    std::string rel, newName;
    ErrorKind want;
  } cases[] = {
      {false, ".", "z.png", ErrorKind::kInvalid},
      {false, "../a.png", "z.png", ErrorKind::kInvalid},
      {false, "sub", "z.png", ErrorKind::kInvalid},
      {false, "a.png", "x:y.png", ErrorKind::kInvalid},
      {false, "missing.png", "z.png", ErrorKind::kNotFound},
      {false, "a.png", "b.png", ErrorKind::kConflict},
      {false, "a.png", "folder", ErrorKind::kConflict},
      {true, "", "z", ErrorKind::kInvalid},
      {true, "a.png", "z", ErrorKind::kInvalid},
      {true, "folder", "..", ErrorKind::kInvalid},
      {true, "folder", "a..b", ErrorKind::kInvalid},
      {true, "nope", "z", ErrorKind::kNotFound},
      {true, "folder", "other", ErrorKind::kConflict},
      {true, "folder", "a.png", ErrorKind::kConflict},
  };
  for (const Case& c : cases) {
    Result<std::string> got =
        c.folder ? svc.RenameFolder(c.rel, c.newName) : svc.RenameFile(c.rel, c.newName);
    ASSERT_FALSE(got.ok()) << c.rel << " -> " << c.newName;
    EXPECT_EQ(got.error().kind(), c.want)
        << c.rel << " -> " << c.newName << ": " << got.error().message();
  }
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"a.png", "b.png", "folder", "other", "sub"}));
}

TEST_F(FileOps, CreateFolderWithParentsAndExistingIsFine) {
  const Service svc(root_.string());
  ASSERT_TRUE(svc.CreateFolder("x/y/z").ok());
  EXPECT_TRUE(fs::is_directory(root_ / "x/y/z"));
  EXPECT_TRUE(svc.CreateFolder("x/y").ok());
  Touch("file");
  // A regular file already has this name, so unlike an existing folder it is a failure. What
  // follows the prefix of the message is left unchecked.
  Status s = svc.CreateFolder("file");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("フォルダ作成失敗: ", 0), 0u) << s.error().message();
  EXPECT_EQ(svc.CreateFolder("").error().message(),
            "ルートディレクトリまたは無効なパスは指定できません");
}

TEST_F(FileOps, TransferImagesNumbersTakenNamesAndSkipsTheRest) {
  Touch("src/a.png", "A");
  Touch("src/B.JPG", "B");
  Touch("src/notes.txt");
  Touch("src/sub/c.png");
  Touch("dst/a.png", "old");
  Touch("dst/a_1.png", "old1");
  const Service svc(root_.string());
  // Of the four entries in src two are images: a.png and B.JPG, whose upper-case extension counts.
  // a.png and a_1.png are taken in dst, so a.png arrives as a_2.png, which gives Transferred 2 and
  // Renamed 1.
  TransferOutcome copied = svc.TransferImages("src", svc, "dst", "copy");
  ASSERT_TRUE(copied.Err.ok()) << copied.Err.error().message();
  EXPECT_EQ(copied.Transferred, 2);
  EXPECT_EQ(copied.Renamed, 1);
  EXPECT_EQ(ReadAll(root_ / "dst/a_2.png"), "A");
  EXPECT_EQ(ReadAll(root_ / "dst/a.png"), "old");
  EXPECT_EQ(Names(root_ / "dst"),
            (std::vector<std::string>{"B.JPG", "a.png", "a_1.png", "a_2.png"}));

  fs::create_directories(root_ / "moved");
  // The copy left the sources in place, so the same two images are there to move; the text file
  // and the subfolder stay behind.
  TransferOutcome moved = svc.TransferImages("src", svc, "moved", "move");
  ASSERT_TRUE(moved.Err.ok());
  EXPECT_EQ(moved.Transferred, 2);
  EXPECT_EQ(moved.Renamed, 0);
  EXPECT_EQ(Names(root_ / "src"), (std::vector<std::string>{"notes.txt", "sub"}));
}

TEST_F(FileOps, TransferRefusals) {
  Touch("src/a.png");
  Touch("file.png");
  const Service svc(root_.string());
  // Once cleaned, ./src/ is the same folder as src. a/../../x climbs above the root and is refused
  // as kInvalid although a does not exist, so the path check comes before the look at the disk.
  // The messages say which side failed, the source or the destination.
  struct Case {
    std::string src, dst, want;
    ErrorKind kind;
  } cases[] = {
      {"src", "./src/", "移動元と移動先が同じディレクトリです", ErrorKind::kInvalid},
      {"nope", "src",
       "移動元ディレクトリが存在しません: stat " + (root_ / "nope").string() +
           ": no such file or directory",
       ErrorKind::kNotFound},
      {"src", "nope",
       "移動先ディレクトリが存在しません: stat " + (root_ / "nope").string() +
           ": no such file or directory",
       ErrorKind::kNotFound},
      {"file.png", "src", "移動元がディレクトリではありません", ErrorKind::kInvalid},
      {"src", "file.png", "移動先がディレクトリではありません", ErrorKind::kInvalid},
      {"../x", "src", "移動元パスエラー: 不正なパスです: ../x", ErrorKind::kInvalid},
      {"src", "a/../../x", "移動先パスエラー: 不正なパスです: a/../../x", ErrorKind::kInvalid},
  };
  for (const Case& c : cases) {
    TransferOutcome got = svc.TransferImages(c.src, svc, c.dst, "copy");
    ASSERT_FALSE(got.Err.ok()) << c.src << " -> " << c.dst;
    EXPECT_EQ(got.Err.error().message(), c.want);
    EXPECT_EQ(got.Err.error().kind(), c.kind) << c.src << " -> " << c.dst;
    EXPECT_EQ(got.Transferred, 0);
  }
}

}  // namespace
}  // namespace vuzel
