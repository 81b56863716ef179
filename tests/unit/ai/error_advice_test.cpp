/*
 * Runs failure messages through generateAIErrorAdvice and checks how the advice begins. Messages
 * match whatever their case, as TIMEOUT and Insufficient_Balance show, while the provider type
 * picks the wording.
 */
#include "ai/error_advice.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

TEST(GenerateAIErrorAdvice, FirstMatchingRuleByType) {
  struct Case {
    const char* type;
    const char* message;
    const char* adviceStart;
  } cases[] = {
      {"codex", "Codex CLI error: context deadline exceeded (details: )",
       "CLIからの応答がタイムアウト"},
      {"agy", "TIMEOUT", "CLIからの応答がタイムアウト"},
      {"deepseek", "context deadline exceeded", "DeepSeek APIサーバーからの応答がタイムアウト"},
      {"openai_compat", "timeout", "ローカルLLMサーバーからの応答がありません。"},
      {"openai", "timeout", "APIサーバーからの応答がタイムアウト"},
      // "not found" comes before the authentication words.
      {"codex", "Codex CLI executable not found: codex (resolved: codex)",
       "CLI実行コマンドが見つかりません。"},
      {"agy", "Error: not logged in", "CLIの認証が切れている"},
      {"deepseek", "API Error (401 Unauthorized): x", "DeepSeek API認証エラーです。"},
      {"openai", "Authentication failed", "API認証エラーです。"},
      {"deepseek", "API Error: Insufficient_Balance", "DeepSeek API残高不足エラーです。"},
      {"openai", "402 Payment Required", "API残高不足エラーです。"},
      {"openai_compat", "connect: Connection refused",
       "サーバーに接続できませんでした（接続拒否）。"},
      {"custom", "exit status 1", "設定内容（URL、パス、モデル名）"},
      {"Codex", "timeout", "APIサーバーからの応答がタイムアウト"},  // types compare exactly
  };
  // Only the beginning is compared, so the rest of an advice text can change freely. The "exit
  // status 1" row matches none of the specific causes and gets the general hint to check the
  // settings; "Codex" with a capital gets the API server's timeout wording instead of the CLI's.
  for (const Case& c : cases) {
    EXPECT_TRUE(generateAIErrorAdvice(c.type, c.message).starts_with(c.adviceStart))
        << c.type << ": " << c.message << " -> " << generateAIErrorAdvice(c.type, c.message);
  }
}

}  // namespace
}  // namespace vuzel::ai
