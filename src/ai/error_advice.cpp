/*
 * Turns an error text into a hint in two steps: causeOf reduces the message to a Cause by
 * searching for known words, then generateAIErrorAdvice takes the first kAdvice row that fits the
 * cause and the provider type. Both tables depend on their order. For type "codex", "Codex CLI
 * error: context deadline exceeded (details: )" gives kTimeout and then the shared command-line
 * advice.
 */
#include "ai/error_advice.h"

#include <initializer_list>

#include "base/strings.h"

namespace vuzel::ai {

namespace {

// kOther has no words of its own; it is the result when none of the listed ones occurs.
enum class Cause { kTimeout, kNotFound, kAuth, kPayment, kRefused, kOther };

// The words have to be in lower case, because they are compared with a lower-cased message.
struct CauseWords {
  Cause cause;
  std::initializer_list<std::string_view> words;
};

// Tried in order; the first whose word occurs in the lower-cased message wins.
const CauseWords kCauses[] = {
    {Cause::kTimeout, {"deadline exceeded", "timeout"}},
    {Cause::kNotFound, {"not found", "no such file"}},
    {Cause::kAuth, {"401", "unauthorized", "not logged in", "auth"}},
    {Cause::kPayment, {"402", "insufficient_balance", "payment"}},
    {Cause::kRefused, {"connection refused"}},
};

// For each cause, rows with a type must stand before the row with an empty one, which would
// otherwise hide them.
struct Advice {
  Cause cause;
  std::string_view type;  // empty: any type
  std::string_view text;
};

// The command-line tools share their advice.
constexpr std::string_view kCLITimeoutAdvice =
    "CLIからの応答がタイムアウト（45秒）しました。ローカルのMCPサーバー接続待ちや、端末での再ログイ"
    "ン"
    "（codex login / agy auth）が必要な可能性があります。";
constexpr std::string_view kCLIAuthAdvice =
    "CLIの認証が切れている可能性があります。ターミナルで手動実行してログイン状態を確認してください"
    "。";

// Per cause, the first row whose type matches (an empty type matches every type).
constexpr Advice kAdvice[] = {
    {Cause::kTimeout, "agy", kCLITimeoutAdvice},
    {Cause::kTimeout, "codex", kCLITimeoutAdvice},
    {Cause::kTimeout, "deepseek",
     "DeepSeek "
     "APIサーバーからの応答がタイムアウトしました。ネットワーク接続やエンドポイントURLを確認して"
     "ください。"},
    {Cause::kTimeout, "openai_compat",
     "ローカルLLMサーバーからの応答がありません。LM "
     "Studio等のサーバーが起動中か、ポート番号やIPアドレスを"
     "確認してください。"},
    {Cause::kTimeout, "",
     "APIサーバーからの応答がタイムアウトしました。ネットワーク接続やエンドポイントURLを確認してく"
     "ださい。"},
    {Cause::kNotFound, "",
     "CLI実行コマンドが見つかりません。フルパス（例: /opt/homebrew/bin/codex 等）を指定するか、"
     "コマンドのインストール状況を確認してください。"},
    {Cause::kAuth, "agy", kCLIAuthAdvice},
    {Cause::kAuth, "codex", kCLIAuthAdvice},
    {Cause::kAuth, "deepseek",
     "DeepSeek "
     "API認証エラーです。APIキーが正しく設定されているか、有効期限や残高をご確認ください。"},
    {Cause::kAuth, "", "API認証エラーです。APIキーが正しく設定されているか確認してください。"},
    {Cause::kPayment, "deepseek",
     "DeepSeek API残高不足エラーです。DeepSeek プラットフォームのアカウント残高をご確認ください。"},
    {Cause::kPayment, "", "API残高不足エラーです。アカウントのクレジット残高をご確認ください。"},
    {Cause::kRefused, "",
     "サーバーに接続できませんでした（接続拒否）。指定したポートでローカルLLMサーバーが起動している"
     "か"
     "確認してください。"},
    {Cause::kOther, "", "設定内容（URL、パス、モデル名）やネットワーク環境をご確認ください。"},
};

Cause causeOf(std::string_view message) {
  const std::string lower = ToLowerASCII(message);
  for (const CauseWords& c : kCauses) {
    for (std::string_view word : c.words) {
      // Table order decides, not position in the message: a text with both "401" and "timeout" is
      // a kTimeout.
      if (lower.find(word) != std::string::npos) return c.cause;
    }
  }
  return Cause::kOther;
}

}  // namespace

std::string generateAIErrorAdvice(std::string_view type, std::string_view errorMessage) {
  const Cause cause = causeOf(errorMessage);
  for (const Advice& a : kAdvice) {
    if (a.cause == cause && (a.type.empty() || a.type == type)) return std::string(a.text);
  }
  // Each Cause has a row with an empty type, so this is reached only if a cause is added without
  // one.
  return {};
}

}  // namespace vuzel::ai
