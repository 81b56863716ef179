/*
 * Tests bulk renaming from its text helpers up to real renames in a temporary folder. The helpers
 * expand sequence numbers, brace group references and validate names; PreviewBulkRename turns
 * options into one row per file with any conflict marked, and ExecuteBulkRename renames only when
 * no row conflicts. A refusal of the whole request comes back in Err, while a problem with a
 * single name stays in its row. Files are created with their own name as content, so a test can
 * tell which file ended up under a name.
 */
#include "library/bulk_rename.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json_writer.h"
#include "library/service.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(BulkRenameText, SequencePlaceholders) {
  struct Case {
    std::string replacement;
    int64_t n;
    std::string want;
  } cases[] = {
      {"img_{nnn}_", 1, "img_001_"}, {"{n}-{nn}-{nnnn}", 7, "7-07-0007"},
      {"{nn}", 123, "123"},          {"{nnnnn}", 2, "{nnnnn}"},
      {"{N}{n", 3, "{N}{n"},         {"", 1, ""},
  };
  // The count of n sets the minimum width, padded with zeros: 7 in {nnnn} gives 0007, while 123 in
  // {nn} stays whole. One to four lowercase n are recognised; {nnnnn}, {N} and an unclosed {n stay
  // as they are.
  for (const Case& c : cases) {
    EXPECT_EQ(expandSequencePlaceholders(c.replacement, c.n), c.want) << c.replacement;
  }
}

TEST(BulkRenameText, NumericReferences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"$1abc", "${1}abc"}, {"$12", "${12}"}, {"$$1", "$$1"},       {"${1}x", "${1}x"},
      {"$name", "$name"},   {"a$", "a$"},     {"$1$2", "${1}${2}"},
  };
  // The braces mark where the number ends, so that in "$1abc" the letters are not read as part of
  // the reference. All digits belong to it, so "$12" means group 12 and not group 1 followed by 2.
  // The escaped dollar in "$$1" and the name in "$name" are left alone.
  for (const Case& c : cases) EXPECT_EQ(normalizeNumericRegexRefs(c.in), c.want) << c.in;
}

TEST(BulkRenameText, TargetNames) {
  const std::string badChars =
      "ファイル名に使用できない文字（/ \\ : ? * \" < > | 等）が含まれています";
  struct Case {
    // An empty want means the name is accepted.
    std::string name, want;
  } cases[] = {
      {"ok.png", ""},
      {"  ", "変更後のファイル名が空です"},
      {".", "無効なファイル名です"},
      {"..", "無効なファイル名です"},
      {".hidden.png", "隠しファイル（. で始まる名前）には変更できません"},
      {"a:b.png", badChars},
      {"a..b.png", badChars},
      {"a\0b"s, badChars},
      {"a\x01b.png", badChars},
      {"a\x7f.png", badChars},
      {"写真.png", ""},
      {std::string(255, 'x'), ""},
      {std::string(256, 'x'), "変更後のファイル名が長すぎます（255 バイトまで）"},
  };
  // The row with \0 needs the s suffix, since a plain literal would end at the zero byte and test
  // only "a". The length limit counts bytes, not characters: 255 pass and 256 do not.
  for (const Case& c : cases) EXPECT_EQ(validateBulkRenameTargetName(c.name), c.want) << c.name;
}

class BulkRename : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("bulk_rename_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "f");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Files(std::initializer_list<std::string> names) {
    // The content is the original name and moves with the file through a rename.
    for (const std::string& n : names) std::ofstream(root_ / "f" / n) << n;
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / "f")) {
      out.push_back(e.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  // "old>new" for each item, with "!" and the message when the item conflicts.
  static std::vector<std::string> Summary(const BulkRenameResult& r) {
    std::vector<std::string> out;
    // Items must be set, which is why callers first assert that the call succeeded.
    for (const BulkRenameItem& i : *r.Items) {
      out.push_back(i.OldName + ">" + i.NewName + (i.Conflict ? "!" + i.Error : ""));
    }
    return out;
  }

  fs::path root_;
};

TEST_F(BulkRename, Preview) {
  Files({"b.png", "a.png", "c.txt", "img_1.png", "IMG_2.png", "photo.jpeg", "taken.png",
         ".hidden.png"});
  // A directory with an image extension must not become a row, and neither does .hidden.png; both
  // are missing from every expected list below.
  fs::create_directories(root_ / "f" / "sub.png");
  const Service svc(root_.string());
  struct Case {
    std::string name;
    BulkRenameOptions opt;
    // One entry for each file in scope, changed or not, in byte order, so IMG_2.png comes before
    // a.png.
    std::vector<std::string> want;
    int64_t changed, conflicts;
  } cases[] = {
      {"empty pattern, images only",
       {.Folder = "f", .TargetScope = "images"},
       {"IMG_2.png>IMG_2.png", "a.png>a.png", "b.png>b.png", "img_1.png>img_1.png",
        "photo.jpeg>photo.jpeg", "taken.png>taken.png"},
       0,
       0},
      {"numbered by regex, counted over matches only",
       {.Folder = "f",
        .Pattern = "^[ab]$",
        .Replacement = "img_{nnn}_$0",
        .UseRegex = true,
        .TargetScope = "images"},
       {"IMG_2.png>IMG_2.png", "a.png>img_001_a.png", "b.png>img_002_b.png", "img_1.png>img_1.png",
        "photo.jpeg>photo.jpeg", "taken.png>taken.png"},
       2,
       0},
      {"plain, case sensitive",
       {.Folder = "f", .Pattern = "IMG", .Replacement = "pic{n}", .TargetScope = "images"},
       {"IMG_2.png>pic1_2.png", "a.png>a.png", "b.png>b.png", "img_1.png>img_1.png",
        "photo.jpeg>photo.jpeg", "taken.png>taken.png"},
       1,
       0},
      {"literal, case insensitive, no $ expansion",
       {.Folder = "f",
        .Pattern = "img",
        .Replacement = "$1",
        .CaseInsensitive = true,
        .TargetScope = "images"},
       {"IMG_2.png>$1_2.png", "a.png>a.png", "b.png>b.png", "img_1.png>$1_1.png",
        "photo.jpeg>photo.jpeg", "taken.png>taken.png"},
       2,
       0},
      {"group followed by text",
       {.Folder = "f",
        .Pattern = "^(pho)to$",
        .Replacement = "$1x",
        .UseRegex = true,
        .TargetScope = "images"},
       {"IMG_2.png>IMG_2.png", "a.png>a.png", "b.png>b.png", "img_1.png>img_1.png",
        "photo.jpeg>phox.jpeg", "taken.png>taken.png"},
       1,
       0},
      {"extension not searched unless asked",
       {.Folder = "f", .Pattern = "jpeg", .Replacement = "jpg"},
       {"IMG_2.png>IMG_2.png", "a.png>a.png", "b.png>b.png", "c.txt>c.txt", "img_1.png>img_1.png",
        "photo.jpeg>photo.jpeg", "taken.png>taken.png"},
       0,
       0},
      {"extension searched",
       {.Folder = "f", .Pattern = "jpeg", .Replacement = "jpg", .IncludeExt = true},
       {"IMG_2.png>IMG_2.png", "a.png>a.png", "b.png>b.png", "c.txt>c.txt", "img_1.png>img_1.png",
        "photo.jpeg>photo.jpg", "taken.png>taken.png"},
       1,
       0},
      {"swap is no conflict",
       {.Folder = "f",
        .Pattern = "^([ab])\\.png$",
        .Replacement = "${1}x.png",
        .UseRegex = true,
        .IncludeExt = true,
        .TargetScope = "images"},
       {"IMG_2.png>IMG_2.png", "a.png>ax.png", "b.png>bx.png", "img_1.png>img_1.png",
        "photo.jpeg>photo.jpeg", "taken.png>taken.png"},
       2,
       0},
  };
  // Without IncludeExt the pattern sees only the stem, so "^[ab]$" matches a.png. Numbers are
  // handed out to matching files only: a and b get 001 and 002 although IMG_2.png is listed before
  // them. A "$1" is expanded only with UseRegex and is otherwise plain text, even when case is
  // ignored.
  for (const Case& c : cases) {
    BulkRenameOutcome got = svc.PreviewBulkRename(c.opt);
    ASSERT_TRUE(got.Err.ok()) << c.name << ": " << got.Err.error().message();
    EXPECT_EQ(Summary(got.Result), c.want) << c.name;
    // TotalFiles counts the unchanged rows too.
    EXPECT_EQ(got.Result.TotalFiles, static_cast<int64_t>(c.want.size())) << c.name;
    EXPECT_EQ(got.Result.ChangedCount, c.changed) << c.name;
    EXPECT_EQ(got.Result.ConflictCount, c.conflicts) << c.name;
  }
}

TEST_F(BulkRename, PreviewConflicts) {
  Files({"a.png", "b.png", "c.png", "Taken.png"});
  // The folder gets no row of its own, but its name still blocks a rename onto it.
  fs::create_directories(root_ / "f" / "dir");
  const Service svc(root_.string());
  struct Case {
    std::string name;
    BulkRenameOptions opt;
    std::vector<std::string> want;
    int64_t conflicts;
  } cases[] = {
      {"two onto one new name",
       {.Folder = "f", .Pattern = "^(a|b)$", .Replacement = "same", .UseRegex = true},
       {"Taken.png>Taken.png",
        "a.png>same.png!変更後の名前「same.png」が他の変更対象と重複しています",
        "b.png>same.png!変更後の名前「same.png」が他の変更対象と重複しています", "c.png>c.png"},
       2},
      {"onto a name that stays, ignoring case",
       {.Folder = "f", .Pattern = "c", .Replacement = "taken"},
       {"Taken.png>Taken.png", "a.png>a.png", "b.png>b.png",
        "c.png>taken.png!変更後の名前「taken.png」が既存のファイルまたはフォルダと重複しています"},
       1},
      {"onto a folder name",
       {.Folder = "f", .Pattern = "a.png", .Replacement = "dir", .IncludeExt = true},
       {"Taken.png>Taken.png",
        "a.png>dir!変更後の名前「dir」が既存のファイルまたはフォルダと重複しています",
        "b.png>b.png", "c.png>c.png"},
       1},
      {"hidden result",
       {.Folder = "f", .Pattern = "^a", .Replacement = ".a", .UseRegex = true},
       {"Taken.png>Taken.png", "a.png>.a.png!隠しファイル（. で始まる名前）には変更できません",
        "b.png>b.png", "c.png>c.png"},
       1},
  };
  // When two files get the same new name, both rows are marked and both count, hence 2 conflicts.
  // Names are compared without regard to case, so taken.png clashes with Taken.png even on a file
  // system that would keep them apart.
  for (const Case& c : cases) {
    BulkRenameOutcome got = svc.PreviewBulkRename(c.opt);
    ASSERT_TRUE(got.Err.ok()) << c.name;
    EXPECT_EQ(Summary(got.Result), c.want) << c.name;
    EXPECT_EQ(got.Result.ConflictCount, c.conflicts) << c.name;
  }
}

TEST_F(BulkRename, NamesLongerThanTheFileSystemTakesAreRowErrors) {
  Files({"a.png", "photo.png", "x.png"});
  const Service svc(root_.string());
  const std::string tooLong = "変更後のファイル名が長すぎます（255 バイトまで）";
  // 614400 bytes, far above the 255 a name may have. Inserted at every empty match it would grow
  // several times over if the whole result were built.
  const std::string huge(600 * 1024, 'z');
  struct Case {
    std::string name;
    BulkRenameOptions opt;
    // One flag per file in listing order: a.png, photo.png, x.png.
    std::vector<bool> tooLongRows;
  } cases[] = {
      // An empty match at every position: the replacement once per character.
      {"empty regex, huge replacement",
       {.Folder = "f", .Pattern = "(?:)", .Replacement = huge, .UseRegex = true},
       {true, true, true}},
      {"numbered, huge replacement",
       {.Folder = "f", .Pattern = "(?:)", .Replacement = "{n}" + huge, .UseRegex = true},
       {true, true, true}},
      {"plain, huge replacement",
       {.Folder = "f", .Pattern = "o", .Replacement = huge},
       {false, true, false}},
      {"literal case-insensitive, numbered",
       {.Folder = "f", .Pattern = "A", .Replacement = "{nnnn}" + huge, .CaseInsensitive = true},
       {true, false, false}},
      {"short replacement repeated past the limit",
       {.Folder = "f", .Pattern = "(?:)", .Replacement = std::string(60, 'r'), .UseRegex = true},
       {false, true, false}},
      {"group reference repeated past the limit",
       {.Folder = "f",
        .Pattern = "^(photo)$",
        .Replacement =
            [] {
              std::string r;
              // Sixty copies of the five-byte group make 300 bytes for photo.png, though the
              // replacement text itself has only 120.
              for (int i = 0; i < 60; ++i) r += "$1";
              return r;
            }(),
        .UseRegex = true},
       {false, true, false}},
  };
  // In the row with 60 letters the empty pattern matches before, between and after the characters.
  // The stem "a" has 2 matches, so its name has 120 + 1 + 4 = 125 bytes and fits; "photo" has 6,
  // which makes 360 + 5 + 4 = 369 and is too long.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulkRenameOutcome got = svc.PreviewBulkRename(c.opt);
    ASSERT_TRUE(got.Err.ok()) << got.Err.error().message();
    // Checked with ASSERT because the loop below indexes Items by the length of the expected list.
    ASSERT_EQ(got.Result.Items->size(), c.tooLongRows.size());
    int64_t conflicts = 0;
    for (size_t i = 0; i < c.tooLongRows.size(); ++i) {
      const BulkRenameItem& item = (*got.Result.Items)[i];
      // The name in the row stays short even when the full one would be huge, so the result does
      // not grow with the replacement.
      EXPECT_LE(item.NewName.size(), 255u + 3) << item.OldName;
      if (c.tooLongRows[i]) {
        ++conflicts;
        EXPECT_TRUE(item.Changed) << item.OldName;
        EXPECT_TRUE(item.Conflict) << item.OldName;
        EXPECT_EQ(item.Error, tooLong) << item.OldName;
      } else {
        EXPECT_FALSE(item.Conflict) << item.OldName << ": " << item.Error;
      }
    }
    EXPECT_EQ(got.Result.ConflictCount, conflicts);
  }
  // Executing the same options must be refused as a whole and leave the folder as it was.
  BulkRenameOutcome run = svc.ExecuteBulkRename(cases[0].opt);
  ASSERT_FALSE(run.Err.ok());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.png", "photo.png", "x.png"}));
}

TEST_F(BulkRename, Refusals) {
  Files({"a.png"});
  const Service svc(root_.string());
  struct Case {
    BulkRenameOptions opt;
    std::string want;
  } cases[] = {
      {{.Folder = "f", .Pattern = "a", .TargetScope = "videos"},
       "対象範囲の指定が不正です: videos"},
      {{.Folder = "nope", .Pattern = "a"}, "フォルダが見つかりません: nope"},
      {{.Folder = "f/a.png", .Pattern = "a"}, "ディレクトリではありません: f/a.png"},
      {{.Folder = "../x", .Pattern = "a"}, "不正なパスです: ../x"},
      {{.Folder = "f", .Pattern = "(", .UseRegex = true}, "正規表現が不正です: missing ): ("},
  };
  // These faults concern the request itself, so they arrive in Err and not as a conflict on a row.
  // Folder problems quote the path as it was given, not the absolute one.
  for (const Case& c : cases) {
    BulkRenameOutcome got = svc.PreviewBulkRename(c.opt);
    ASSERT_FALSE(got.Err.ok()) << c.want;
    EXPECT_EQ(got.Err.error().message(), c.want);
  }
}

TEST_F(BulkRename, ExecuteSwapsThroughTemporaryNames) {
  Files({"ab.png", "ba.png", "keep.txt"});
  const Service svc(root_.string());
  BulkRenameOutcome conflict = svc.ExecuteBulkRename(
      {.Folder = "f", .Pattern = "^(ab|ba)$", .Replacement = "t", .UseRegex = true});
  ASSERT_FALSE(conflict.Err.ok());
  EXPECT_EQ(conflict.Err.error().message(),
            "重複または不正なファイル名が 2 件あるため実行できません");
  // The result is filled in even though the run was refused, so a caller can still show the
  // conflicts.
  EXPECT_EQ(conflict.Result.ConflictCount, 2);

  // ab -> ba and ba -> ab: each target is the other's old name.
  BulkRenameOutcome done = svc.ExecuteBulkRename(
      {.Folder = "f", .Pattern = "^(a|b)(a|b)$", .Replacement = "$2$1", .UseRegex = true});
  ASSERT_TRUE(done.Err.ok()) << done.Err.error().message();
  EXPECT_EQ(done.Result.RenamedCount, 2);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"ab.png", "ba.png", "keep.txt"}));
  // After a swap the folder lists the same names as before, so the listing alone cannot prove that
  // anything was renamed. Only the content shows that the two files changed places; a direct
  // rename of ab.png onto ba.png would have replaced that file.
  std::string content;
  std::ifstream(root_ / "f" / "ab.png") >> content;
  EXPECT_EQ(content, "ba.png");  // the file first called ba.png now carries the name ab.png
}

TEST_F(BulkRename, ExecuteRenamesNothingWhenANameCannotBeMade) {
  Files({"a.png", "b.png"});
  const Service svc(root_.string());
  // a becomes x.png; b's new name repeats its group until it is too long for the file system,
  // which the preview already finds, so not even the first rename happens.
  std::string replacement = "x";
  // For a.png group 2 takes no part in the match and expands to nothing, leaving "x". For b.png it
  // adds 300 times "b", past the 255 bytes.
  for (int i = 0; i < 300; ++i) replacement += "${2}";
  BulkRenameOutcome got = svc.ExecuteBulkRename(
      {.Folder = "f", .Pattern = "^(a)$|^(b)$", .Replacement = replacement, .UseRegex = true});
  ASSERT_FALSE(got.Err.ok());
  EXPECT_EQ(got.Err.error().message(), "重複または不正なファイル名が 1 件あるため実行できません");
  // a.png had a valid new name and still keeps its old one: a single bad row stops the whole run.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(got.Result.RenamedCount, 0);

  // A preview accepts an empty pattern and lists the files unchanged, but executing without one is
  // an error.
  BulkRenameOutcome empty = svc.ExecuteBulkRename(BulkRenameOptions{.Folder = "f"});
  ASSERT_FALSE(empty.Err.ok());
  EXPECT_EQ(empty.Err.error().message(), "検索パターンが指定されていません");
  JsonWriter j;
  WriteJson(j, empty.Result);
  // Items was not set on this early refusal and is written as null, not as an empty array, while
  // the counters are still present as 0.
  EXPECT_EQ(j.str(), R"({"items":null,"total_files":0,"changed_count":0,"conflict_count":0,)"
                     R"("renamed_count":0})");
}

}  // namespace
}  // namespace vuzel
