/*
 * Resolves an action's relative path to an existing absolute path below the root, moves a target
 * to the trash, and runs a prepared shell command. Both runners answer with an ActionOutcome,
 * whose failure stays empty on success. Command output is capped while it is read, trimmed if cut,
 * and only then decoded; outputForLog shortens text separately for the log.
 */
#include "actions/action_exec.h"

#include <sys/stat.h>

#include "actions/action_placeholders.h"
#include "base/path.h"
#include "base/utf8.h"
#include "platform/encoding.h"
#include "platform/trash.h"

namespace vuzel {

namespace {

constexpr std::string_view kTruncatedNote = "\n…（出力が長すぎるため、以降を省略しました）";

// A cut at the byte limit may split the last character; the rest must stay valid UTF-8, or the
// decoder would take the whole text for Shift-JIS.
void trimPartialUtf8(std::string& s) {
  // A UTF-8 character has at most four bytes, so a cut leaves at most three of it; the bound also
  // limits the loss when the output was never UTF-8.
  for (int k = 0; k < 3 && !s.empty() && !IsValidUtf8(s); ++k) s.pop_back();
}

}  // namespace

std::string outputForLog(std::string_view output) {
  if (output.size() <= kMaxLoggedOutput) return std::string(output);
  size_t cut = kMaxLoggedOutput;
  while (cut > 0 && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}…（出力 {} バイトのうち先頭 {} バイトのみ記録）", output.substr(0, cut),
                     output.size(), cut);
}

Result<std::string> resolveActionTarget(ActionKind kind, const std::string& root,
                                        std::string_view relPath) {
  const bool file = kind == ActionKind::kFile;
  const std::string cleaned = CleanPath(relPath);
  // This matches ".." anywhere, so a name like "a..b" is refused too.
  if (cleaned.find("..") != std::string::npos || HasNulByte(relPath)) {
    return Error::Invalid(file ? "不正なファイルパスです" : "不正なフォルダパスです");
  }
  Result<std::string> absRoot = AbsPath(root);
  Result<std::string> absTarget = AbsPath(JoinPath(root, cleaned));
  if (!absRoot.ok() || !absTarget.ok()) return Error("内部エラーです");
  if (!IsSafeSubpath(*absRoot, *absTarget, /*allowEqual=*/!file)) {
    return Error::Invalid("アクセス違反です");
  }
  struct stat st {};
  const bool exists = ::stat(absTarget->c_str(), &st) == 0;
  if (file && !exists) return Error::NotFound("ファイルが見つかりません");
  if (!file && (!exists || !S_ISDIR(st.st_mode)))
    return Error::NotFound("フォルダが見つかりません");
  return absTarget;
}

ActionOutcome runTrashAction(ActionKind kind, std::string_view argument,
                             const std::string& target) {
  std::string path = target;
  Status moved = Ok();
  if (!argument.empty()) {
    Result<std::string> word = parseShellWord(argument);
    if (!word.ok()) {
      moved = word.error();
    } else if (kind == ActionKind::kFile) {
      // An empty quoted word ('') leaves the target itself as the path.
      if (!word->empty()) path = *word;
    } else if (!word->empty() && *word != ".") {
      path = IsAbsPath(*word) ? *word : JoinPath(target, *word);
    }
  }
  // A word that failed to parse skips the move and is reported through the same failure message.
  if (moved) moved = MoveToTrash(path);
  if (!moved) {
    return {moved.error(),
            fmt::format("ゴミ箱への移動に失敗しました: {}", moved.error().message())};
  }
  return {std::nullopt, fmt::format("ゴミ箱へ移動しました: {}", path)};
}

ActionOutcome runShellAction(Command cmd) {
  cmd.Stdin = StdStream::kNull;
  cmd.Stdout = StdStream::kPipe;
  cmd.StderrToStdout = true;
  Result<RunResult> run = RunCommand(std::move(cmd), {}, kMaxActionOutput);
  if (!run.ok()) return {run.error(), ""};
  if (run->Truncated) trimPartialUtf8(run->Stdout);
  std::string output = DecodeOutput(run->Stdout);
  // Added after decoding, because the note is already UTF-8.
  if (run->Truncated) output += kTruncatedNote;
  // A failed exit still hands back what the command printed.
  if (!run->Exit.Success()) return {Error(run->Exit.Message()), std::move(output)};
  return {std::nullopt, std::move(output)};
}

}  // namespace vuzel
