/*
 * Runs the action code against real files and a real shell. The fixture builds a small tree in the
 * temporary directory and points XDG_DATA_HOME into it, so that files moved to the trash land
 * where the tests can look for them. Tables of cases cover target paths, the built-in trash and
 * shell results; the remaining tests cover the limits on kept and logged output and the killing of
 * a cancelled command.
 */
#include "actions/action_exec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/utf8.h"
#include "platform/exec.h"

namespace vuzel {
namespace {

namespace fs = std::filesystem;

class ActionExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's tree.
    dir_ = fs::temp_directory_path() / ("vuzel-act-" + std::to_string(::getpid()));
    root_ = dir_ / "root";
    fs::create_directories(root_ / "sub" / "old");
    std::ofstream(root_ / "sub" / "a.png") << "png";
    // This file exists, so ResolveTarget shows that its name is refused for the two dots and not
    // because nothing is there.
    std::ofstream(root_ / "photo..jpg") << "jpg";
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned. An unset
    // variable leaves oldData_ without a value, and TearDown then unsets it again instead of
    // setting it to "".
    if (old != nullptr) oldData_ = old;
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (oldData_) {
      ::setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(dir_);
  }
  fs::path dir_, root_;
  std::optional<std::string> oldData_;
};

// Paths are cleaned before they are joined to the root: "/sub//./a.png" gives root + "/sub/a.png".
// Any ".." is refused even where the result would lie inside, as in "../root/sub/a.png". The root
// itself is a valid folder target but not a valid file target.
TEST_F(ActionExecTest, ResolveTarget) {
  const std::string root = root_.string();
  struct Case {
    ActionKind kind;
    // A std::string can hold the NUL row: with its length of 11 given, the text does not end after
    // the 9 bytes of "sub/a.png", which would name a real file.
    std::string rel;
    std::string want;  // the path, or the error message
    ErrorKind errKind;
    bool ok;
  } cases[] = {
      {ActionKind::kFile, "sub/a.png", root + "/sub/a.png", {}, true},
      {ActionKind::kFile, "/sub//./a.png", root + "/sub/a.png", {}, true},
      {ActionKind::kFile, "photo..jpg", "不正なファイルパスです", ErrorKind::kInvalid, false},
      {ActionKind::kFile, "../root/sub/a.png", "不正なファイルパスです", ErrorKind::kInvalid,
       false},
      {ActionKind::kFile, "", "アクセス違反です", ErrorKind::kInvalid, false},
      {ActionKind::kFile, ".", "アクセス違反です", ErrorKind::kInvalid, false},
      {ActionKind::kFile, "sub/none.png", "ファイルが見つかりません", ErrorKind::kNotFound, false},
      {ActionKind::kFile, std::string("sub/a.png\0x", 11), "不正なファイルパスです",
       ErrorKind::kInvalid, false},
      {ActionKind::kFolder, "", root, {}, true},
      {ActionKind::kFolder, ".", root, {}, true},
      {ActionKind::kFolder, "sub/old", root + "/sub/old", {}, true},
      {ActionKind::kFolder, "a/../..", "不正なフォルダパスです", ErrorKind::kInvalid, false},
      {ActionKind::kFolder, "sub/a.png", "フォルダが見つかりません", ErrorKind::kNotFound, false},
      {ActionKind::kFolder, "gone", "フォルダが見つかりません", ErrorKind::kNotFound, false},
  };
  for (const auto& c : cases) {
    Result<std::string> r = resolveActionTarget(c.kind, root, c.rel);
    ASSERT_EQ(r.ok(), c.ok) << c.rel;
    if (r.ok()) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error().message(), c.want) << c.rel;
      EXPECT_EQ(r.error().kind(), c.errKind) << c.rel;
    }
  }
}

// An empty argument means the target itself. Otherwise the argument is read as one shell word: for
// a folder, 'b c' is taken relative to the target, and an absolute path replaces the target, as in
// file_quoted_word, whose target "/x" does not exist.
TEST_F(ActionExecTest, BuiltInTrash) {
  const std::string sub = (root_ / "sub").string();
  const fs::path trashed = dir_ / "data" / "Trash" / "files";
  struct Case {
    const char* name;
    ActionKind kind;
    std::string argument;
    std::string target;
    std::string wantGone;  // "" when the move must fail
    std::string wantOutput;
  } cases[] = {
      {"file_itself", ActionKind::kFile, "", sub + "/a.png", sub + "/a.png",
       "ゴミ箱へ移動しました: " + sub + "/a.png"},
      {"folder_dot", ActionKind::kFolder, ".", sub + "/old", sub + "/old",
       "ゴミ箱へ移動しました: " + sub + "/old"},
      {"folder_relative", ActionKind::kFolder, "'b c'", sub, sub + "/b c",
       "ゴミ箱へ移動しました: " + sub + "/b c"},
      {"file_quoted_word", ActionKind::kFile, "'" + sub + "/it'\\''s.png'", sub + "/x",
       sub + "/it's.png", "ゴミ箱へ移動しました: " + sub + "/it's.png"},
      {"not_one_word", ActionKind::kFile, sub + "/d.png; rm x", sub + "/d.png", "",
       "ゴミ箱への移動に失敗しました: trash の対象は1つのパスで指定してください"},
      {"missing", ActionKind::kFolder, "nothing", sub, "",
       "ゴミ箱への移動に失敗しました: 対象が見つかりません: " + sub + "/nothing"},
  };
  fs::create_directories(root_ / "sub" / "b c");
  std::ofstream(root_ / "sub" / "it's.png") << "q";
  std::ofstream(root_ / "sub" / "d.png") << "d";
  for (const auto& c : cases) {
    ActionOutcome o = runTrashAction(c.kind, c.argument, c.target);
    // Only the start is compared, so a message may go on with further detail.
    EXPECT_EQ(o.output.substr(0, c.wantOutput.size()), c.wantOutput) << c.name;
    EXPECT_EQ(o.failure.has_value(), c.wantGone.empty()) << c.name;
    if (!c.wantGone.empty()) {
      EXPECT_FALSE(fs::exists(c.wantGone)) << c.name;
      EXPECT_TRUE(fs::exists(trashed / fs::path(c.wantGone).filename())) << c.name;
    }
  }
  // The not_one_word row names this file before "; rm x"; a refused argument must leave it in
  // place.
  EXPECT_TRUE(fs::exists(root_ / "sub" / "d.png"));
}

// Standard error is merged in the order written, and a nonzero exit keeps the output beside the
// failure. Output that is not UTF-8 is converted, a leading "cmd /c" is dropped, and cat ends at
// once because standard input is empty.
TEST_F(ActionExecTest, ShellCommandOutcome) {
  struct Case {
    const char* name;
    std::string command;
    std::string wantOutput;
    std::string wantFailure;
  } cases[] = {
      {"combined_in_order", "echo out; echo err >&2; echo out2", "out\nerr\nout2\n", ""},
      {"exit_status_with_output", "echo 失敗しました; exit 1", "失敗しました\n", "exit status 1"},
      {"shift_jis_output", "printf '\\203\\122\\203\\175\\203\\223\\203\\150'", "コマンド", ""},
      {"not_found", "no-such-command-xyz", "no-such-command-xyz: not found\n", "exit status 127"},
      {"windows_prefix", "cmd /c echo ok", "ok\n", ""},
      {"stdin_is_empty", "cat; echo end", "end\n", ""},
  };
  for (const auto& c : cases) {
    ActionOutcome o = runShellAction(prepareCommand(nullptr, c.command, ""));
    // The end of the text: the shell names itself and the line before it.
    ASSERT_GE(o.output.size(), c.wantOutput.size()) << c.name;
    // The size check above keeps this subtraction from wrapping below zero.
    EXPECT_EQ(o.output.substr(o.output.size() - c.wantOutput.size()), c.wantOutput) << c.name;
    EXPECT_EQ(o.failure ? o.failure->message() : "", c.wantFailure) << c.name;
  }
}

TEST_F(ActionExecTest, LongOutputIsCutAtACharacter) {
  // 7 bytes a line: the limit falls inside a character.
  ActionOutcome o = runShellAction(prepareCommand(nullptr, "yes 'あい' | head -c 9000000", ""));
  // A pipeline's status is that of its last command, here head, so the early end of yes is no
  // failure; nor is the cut itself.
  ASSERT_FALSE(o.failure) << o.failure->message();
  EXPECT_TRUE(IsValidUtf8(o.output));
  EXPECT_EQ(o.output.substr(0, 7), "あい\n");
  const std::string note = "\n…（出力が長すぎるため、以降を省略しました）";
  ASSERT_GT(o.output.size(), note.size());
  EXPECT_EQ(o.output.substr(o.output.size() - note.size()), note);
  // The kept text can be a few bytes below the limit, since a character that does not fit is
  // dropped whole.
  EXPECT_LE(o.output.size(), kMaxActionOutput + note.size());
}

TEST(ActionOutputLog, BoundedWithTheWholeSize) {
  EXPECT_EQ(outputForLog(""), "");
  const std::string fits(kMaxLoggedOutput, 'a');
  EXPECT_EQ(outputForLog(fits), fits);
  // 3-byte characters: the limit falls inside one, which is left out whole.
  std::string big;
  while (big.size() < 3 * kMaxLoggedOutput) big += "あ";
  const std::string logged = outputForLog(big);
  // Rounds down to whole 3-byte characters: a limit of 100 would keep 99 bytes.
  const size_t kept = kMaxLoggedOutput / 3 * 3;
  EXPECT_EQ(logged,
            big.substr(0, kept) +
                fmt::format("…（出力 {} バイトのうち先頭 {} バイトのみ記録）", big.size(), kept));
  EXPECT_TRUE(IsValidUtf8(logged));
}

// The command would sleep for 30 seconds; ending within 5 shows that the cancel after 200 ms
// stopped it. What it printed before that must still be returned.
TEST_F(ActionExecTest, CancelledContextKillsTheCommand) {
  auto ctx = Context::WithCancel(nullptr);
  std::thread canceler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx->Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  ActionOutcome o = runShellAction(prepareCommand(ctx, "echo started; sleep 30", ""));
  // Joined before the checks, because an ASSERT returns from the test and destroying a thread that
  // is still joinable ends the process.
  canceler.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(o.output, "started\n");
  ASSERT_TRUE(o.failure);
  EXPECT_EQ(o.failure->message(), "signal: killed");
}

}  // namespace
}  // namespace vuzel
