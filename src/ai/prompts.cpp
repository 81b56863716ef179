/*
 * Builds the prompt texts by joining fixed Japanese passages with what the caller supplies. The
 * two command prompts share one answer format and are built once; the helpdesk and combined
 * prompts are put together anew on each call.
 */
#include "ai/prompts.h"

namespace vuzel::ai {

namespace {

// The keys "command" and "note" are what the model is told to return, so code reading the reply
// depends on them. The word JSON has to stay too: OpenAI rejects the json_object response format
// when no message mentions it.
constexpr std::string_view kAnswerFormat =
    "必ず以下のJSON形式で回答してください:\n"
    "{\n"
    "  \"command\": \"実行するコマンドの文字列\",\n"
    "  \"note\": "
    "\"（外部コマンドが必要な場合のみ）説明やインストール方法。標準コマンドの場合は空文字\"\n"
    "}";

// Commands run through /bin/sh -c, so the examples are POSIX shell one-liners.
constexpr std::string_view kFilePrompt =
    "あなたはVuzelというツールのカスタムコマンド作成アシスタントです。\n"
    "ユーザーの「やりたいこと」を入力として、LinuxのPOSIXシェル（/bin/sh）で実行可能な1行のコマンド"
    "（ワンライナー）を1つ提案してください。\n"
    "使用できるプレースホルダー: "
    "{file}（ファイルのフルパス）、{dir}（ファイルのあるディレクトリ）、"
    "{name}（ファイル名）、{basename}（拡張子なしのファイル名）、{ext}（ドットを含む拡張子。例: "
    "'.jpg'）、"
    "{input:ラベル} または {input:ラベル|候補1|候補2}（実行時に入力を求める値。例: "
    "{input:アルバム名|旅行|家族}）。パスには空白が含まれることがあるため、プレースホルダーは"
    "ダブルクォートで囲むことを推奨します（例: \"{file}\" や \"{dir}\"）。\n"
    "例: 画像編集ソフトで開く → xdg-open \"{file}\"、完全に削除する → rm -f \"{file}\"、"
    "ごみ箱に移動する → trash \"{file}\"\n"
    "\n"
    "【重要ルール】\n"
    "- コマンドの先頭に \"sh -c\" や \"cmd /c\" を付けないでください。ツールが自動的にシェル経由で"
    "実行します。\n"
    "- ファイルを安全にごみ箱へ移動するには、どのOSでも動作する組み込みコマンド \"trash\" "
    "を優先して"
    "使用してください（例: trash \"{file}\"）。\n"
    "\n";

// {dir} means the target folder itself here, but the folder containing the file in the file
// prompt. The target is also the working directory, which is why the examples can use "*.png" and
// "trash ." without a placeholder.
constexpr std::string_view kFolderPrompt =
    "あなたはVuzelというツールのフォルダアクション用カスタムコマンド作成アシスタントです。\n"
    "ユーザーの「やりたいこと」を入力として、LinuxのPOSIXシェル（/bin/sh）で実行可能な1行のコマンド"
    "（ワンライナー）を1つ提案してください。対象フォルダが作業ディレクトリになります。\n"
    "使用できるプレースホルダー: {dir} または "
    "{folder}（フォルダの絶対パス）、{name}（フォルダ名）、"
    "{parent}（親フォルダの絶対パス）、{input:ラベル} または {input:ラベル|候補1|候補2}"
    "（実行時に入力を求める値。例: {input:移動先|Archive|Favorite}）。パスには空白が含まれることが"
    "あるため、プレースホルダーはダブルクォートで囲むことを推奨します（例: \"{dir}\"）。"
    "作業ディレクトリが対象フォルダなので、相対パスやワイルドカードもそのまま使えます。\n"
    "例: フォルダ内のPNGファイルを削除する → rm -f *.png、フォルダをごみ箱に移動する → trash . "
    "または trash \"{dir}\"\n"
    "\n"
    "【重要ルール】\n"
    "- コマンドの先頭に \"sh -c\" や \"cmd /c\" を付けないでください。ツールが自動的にシェル経由で"
    "実行します。\n"
    "- フォルダを安全にごみ箱へ移動するには、どのOSでも動作する組み込みコマンド \"trash\" "
    "を優先して"
    "使用してください（例: trash \"{dir}\"）。\n"
    "\n";

std::string joined(std::string_view head) {
  std::string out(head);
  out += kAnswerFormat;
  return out;
}

}  // namespace

// The returned view points into function-local statics, which are initialised once, even with
// concurrent first calls, and remain valid until the program exits.
std::string_view CommandSystemPrompt(bool folder) {
  static const std::string file = joined(kFilePrompt);
  static const std::string dir = joined(kFolderPrompt);
  return folder ? dir : file;
}

bool IsFolderActionType(std::string_view type) {
  return type == "folder" || type == "folder_action";
}

std::string HelpdeskSystemPrompt(std::string_view manual) {
  std::string out =
      "あなたはVuzel（ヴゼル）というツールのサポートAIアシスタントです。\n"
      "以下のマニュアルの内容を熟読し、ユーザーからの質問に対して丁寧かつ的確に答えてください。\n"
      "マニュアルに記載がない場合は、「マニュアルには記載がありませんが」と断った上で、"
      "一般的な知識で回答するか、不明である旨を伝えてください。\n"
      "回答は読みやすいMarkdown形式で出力してください。\n"
      "\n"
      "# Vuzel マニュアル\n";
  // The manual goes last, directly under its heading, so the instructions come before a text that
  // may be long.
  out += manual;
  return out;
}

std::string buildCombinedPrompt(std::string_view systemPrompt, std::string_view userPrompt) {
  std::string out;
  // An empty system prompt drops its heading as well, leaving only the user section and the
  // closing rule.
  if (!systemPrompt.empty()) {
    out += "【システム指示】\n";
    out += systemPrompt;
    out += "\n\n";
  }
  out += "【ユーザーの指示/質問】\n";
  out += userPrompt;
  // Command-line assistants can act on the machine by themselves, so the closing text tells them
  // to run no tools, edit no files and print only the answer.
  out +=
      "\n\n【重要要件】\nツールの実行やローカルファイルの編集は一切行わず、"
      "指示に対する回答テキストのみを出力してください。\n";
  return out;
}

}  // namespace vuzel::ai
