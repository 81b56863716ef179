/*
 * Checks the fixed prompt texts and how variable parts are put into them. Exact beginnings and
 * endings are compared where the text gives the model its answer format, and single placeholders
 * where only their presence matters.
 */
#include "ai/prompts.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

TEST(BuildCombinedPrompt, SystemPartOnlyWhenGiven) {
  const std::string tail =
      "\n\n【重要要件】\nツールの実行やローカルファイルの編集は一切行わず、"
      "指示に対する回答テキストのみを出力してください。\n";
  EXPECT_EQ(buildCombinedPrompt("S", "U"),
            "【システム指示】\nS\n\n【ユーザーの指示/質問】\nU" + tail);
  // With no system part its heading disappears too, while the closing demand for a text-only
  // answer stays.
  EXPECT_EQ(buildCombinedPrompt("", "U"), "【ユーザーの指示/質問】\nU" + tail);
}

// The JSON keys demanded here, "command" and "note", are the ones parseCommandResponse looks for,
// so the two must change together.
TEST(CommandSystemPrompt, FileAndFolderFormsShareTheAnswerFormat) {
  const std::string format =
      "必ず以下のJSON形式で回答してください:\n{\n  \"command\": \"実行するコマンドの文字列\",\n"
      "  \"note\": \"（外部コマンドが必要な場合のみ）説明やインストール方法。"
      "標準コマンドの場合は空文字\"\n}";
  // Both forms must end with the format, leaving it as the last instruction the model reads.
  for (bool folder : {false, true}) {
    const std::string_view p = CommandSystemPrompt(folder);
    EXPECT_TRUE(p.ends_with(format)) << folder;
    EXPECT_NE(p.find("\n\n【重要ルール】\n- "), std::string_view::npos);
    EXPECT_NE(p.find("trash"), std::string_view::npos);
    EXPECT_EQ(p.find("{prompt}"), std::string_view::npos);
  }
  EXPECT_TRUE(CommandSystemPrompt(false).starts_with(
      "あなたはVuzelというツールのカスタムコマンド作成アシスタントです。\n"));
  EXPECT_TRUE(CommandSystemPrompt(true).starts_with(
      "あなたはVuzelというツールのフォルダアクション用カスタムコマンド作成アシスタントです。\n"));
  EXPECT_NE(CommandSystemPrompt(true).find("{parent}"), std::string_view::npos);
  EXPECT_NE(CommandSystemPrompt(false).find("{basename}"), std::string_view::npos);
}

TEST(IsFolderActionType, OnlyTheTwoFolderNames) {
  EXPECT_TRUE(IsFolderActionType("folder"));
  EXPECT_TRUE(IsFolderActionType("folder_action"));
  for (const char* t : {"", "file", "Folder", "folder-action"}) EXPECT_FALSE(IsFolderActionType(t));
}

// The manual is appended unchanged under its own heading, so BuildManual's leading newline becomes
// a blank line after it.
TEST(HelpdeskSystemPrompt, EndsWithTheManual) {
  const std::string p = HelpdeskSystemPrompt("\n--- a.md ---\nA");
  EXPECT_TRUE(
      p.ends_with("回答は読みやすいMarkdown形式で出力してください。\n\n# Vuzel マニュアル\n"
                  "\n--- a.md ---\nA"));
}

}  // namespace
}  // namespace vuzel::ai
