/*
 * Checks requests to rename, create, transfer, bulk-rename or zip folders and files, and passes
 * them to a Service built for the root directory that the request's index names. The JSON handlers
 * follow one order: read the body, check what can be checked without the disk, resolve the root,
 * call the Service, write the answer. File and folder renames share handleRename, steered by a
 * RenameRoute; both bulk-rename routes share handleBulkRename, steered by a flag. The ZIP download
 * stands apart: it reads the query, refuses in plain text and streams its body.
 */
#include "web/file_ops_controller.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/escape.h"
#include "base/fs_ops.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/path.h"
#include "base/record_fields.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/bulk_rename.h"
#include "library/dir_reader.h"
#include "library/file_ops.h"
#include "library/service.h"
#include "platform/user_dirs.h"
#include "web/file_table_html.h"
#include "web/fragment_html.h"
#include "web/json_body.h"
#include "web/listing_request.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

void WriteBadRequest(http::ResponseWriter& w, std::string_view message) {
  http::WriteJSONError(w, 400, message, http::kJsonUtf8Type);
}

// Sent only after a rename has succeeded, hence the default of true; a refusal goes through
// WriteBadRequest instead. Fields pairs each member with its JSON key, so a new member needs a row
// there to appear in the answer.
struct RenameAnswer {
  std::string NewName;
  std::string NewPath;
  std::string OldPath;
  bool Success = true;

  static constexpr std::string_view kRecordName = "RenameAnswer";
  static constexpr auto Fields() {
    using A = RenameAnswer;
    return std::tuple(
        Field("NewName", "new_name", &A::NewName), Field("NewPath", "new_path", &A::NewPath),
        Field("OldPath", "old_path", &A::OldPath), Field("Success", "success", &A::Success));
  }
};

// A bulk rename's answer: the result travels with a refusal too, so the screen can show it; the
// count of renamed files is repeated at the top after an execution.
struct BulkRenameAnswer {
  std::string Error;
  // Optional so that a preview omits the key, while an execution that renamed nothing still
  // reports 0.
  std::optional<int64_t> RenamedCount;
  BulkRenameResult Result;
  // Starts as false, so the refusal path has only Error to fill in; the success path must set it.
  bool Success = false;

  static constexpr std::string_view kRecordName = "BulkRenameAnswer";
  static constexpr auto Fields() {
    using A = BulkRenameAnswer;
    return std::tuple(Field("Error", "error", &A::Error, Omit::kEmpty),
                      Field("RenamedCount", "renamed_count", &A::RenamedCount, Omit::kAbsent),
                      Field("Result", "result", &A::Result),
                      Field("Success", "success", &A::Success, Omit::kEmpty));
  }
};

// Matches these exact spellings only; the text is neither trimmed nor cleaned first.
bool DenotesRootText(std::string_view p) { return p.empty() || p == "." || p == "/"; }

// The folder name inside the quoted filename parameter: line breaks become spaces and quotes and
// backslashes are escaped, so a name can never end the parameter or the header early.
std::string QuotedFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      // The backslash goes in front of the character, so a"b becomes a\"b and a\b becomes a\\b.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace

// The order of the initialisers follows RenameRoute: the request's name, the answer to an empty
// path, the name rules, the answer to a bad name, the Service method. The last entry must belong
// to the same kind of target as the rules before it.
const FileOpsController::RenameRoute FileOpsController::kFileRename{
    "fileRenameRequest", "変更対象のファイルが指定されていません", kFileNameRules,
    kBadFileNameMessage, &Service::RenameFile};
const FileOpsController::RenameRoute FileOpsController::kFolderRename{
    "folderRenameRequest", "変更対象のフォルダが指定されていません", kFolderRenameRequestRules,
    kBadFolderNameMessage, &Service::RenameFolder};

void FileOpsController::HandleFileRename(http::ResponseWriter& w, http::Request& r) {
  handleRename(w, r, kFileRename);
}

void FileOpsController::HandleFolderCreate(http::ResponseWriter& w, http::Request& r) {
  int64_t rootIdx = 0;
  std::string parentPath;
  std::string folderName;
  if (!ReadJSONBody(r, "folderCreateRequest",
                    {{"root_idx", json::Bind(rootIdx)},
                     {"parent_path", json::Bind(parentPath)},
                     {"folder_name", json::Bind(folderName)}})) {
    return WriteBadRequest(w, "不正なリクエストです");
  }
  // The trimmed name is the one that is checked, created and returned, so " new " makes a folder
  // called "new".
  const std::string name(TrimSpace(folderName));
  if (!IsAcceptableName(name, kFolderCreateRules)) return WriteBadRequest(w, kBadFolderNameMessage);
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) return WriteBadRequest(w, "指定されたルートディレクトリが見つかりません");
  // Parent "a/b" with name "c" gives "a/b/c"; parent "", "." or "/" gives just "c", which keeps
  // the path relative to the root.
  const std::string relPath = DenotesRootText(parentPath) ? name : JoinPath(parentPath, name);
  if (Status s = Service(rootDir).CreateFolder(relPath); !s) {
    // Here the status follows the error's kind, unlike the rename and transfer handlers, which
    // answer 400 throughout.
    return http::WriteJSONError(w, s.error(), http::kJsonUtf8Type);
  }
  JsonWriter j;
  j.BeginObject().Member("name", name).Member("path", relPath).Member("success", true).EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

void FileOpsController::HandleFolderRename(http::ResponseWriter& w, http::Request& r) {
  handleRename(w, r, kFolderRename);
}

// Every refusal of a rename answers 400, whatever its kind: the page shows the message beside the
// name field either way.
void FileOpsController::handleRename(http::ResponseWriter& w, http::Request& r,
                                     const RenameRoute& route) {
  int64_t rootIdx = 0;
  std::string path;
  std::string newName;
  if (!ReadJSONBody(r, route.record,
                    {{"root_idx", json::Bind(rootIdx)},
                     {"path", json::Bind(path)},
                     {"new_name", json::Bind(newName)}})) {
    return WriteBadRequest(w, "不正なリクエストです");
  }
  // Trimming comes before the tests, so a path of blanks counts as no target, and the name rules
  // see the name that will really be used.
  path = TrimSpace(path);
  newName = TrimSpace(newName);
  if (path.empty()) return WriteBadRequest(w, route.noTarget);
  if (!IsAcceptableName(newName, route.rules)) return WriteBadRequest(w, route.badName);
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) return WriteBadRequest(w, "指定されたルートディレクトリが見つかりません");
  // route.rename is a pointer to a const Service method, called on a temporary that lasts for this
  // statement. The result owns its string, so it stays valid afterwards.
  Result<std::string> newPath = (Service(rootDir).*route.rename)(path, newName);
  if (!newPath.ok()) return WriteBadRequest(w, newPath.error().message());
  // The new name is taken from the path the Service returned, not from the request: "a/new.jpg"
  // gives "new.jpg". old_path is the trimmed path of the request.
  WriteJSONRecord(
      w, 200,
      RenameAnswer{
          .NewName = std::string(PathBase(*newPath)), .NewPath = *newPath, .OldPath = path},
      http::kJsonUtf8Type);
}

void FileOpsController::HandleFolderTransfer(http::ResponseWriter& w, http::Request& r) {
  std::string mode;
  int64_t srcRootIdx = 0;
  std::string srcPath;
  int64_t destRootIdx = 0;
  std::string destPath;
  if (!ReadJSONBody(r, "folderTransferRequest",
                    {{"mode", json::Bind(mode)},
                     {"src_root_idx", json::Bind(srcRootIdx)},
                     {"src_path", json::Bind(srcPath)},
                     {"dest_root_idx", json::Bind(destRootIdx)},
                     {"dest_path", json::Bind(destPath)}})) {
    return WriteBadRequest(w, "不正なリクエストです");
  }
  // An exact, case-sensitive match. It has to come before the transfer, because the wording below
  // treats whatever is not "move" as a copy.
  if (mode != "copy" && mode != "move") {
    return WriteBadRequest(w, "モードは 'copy' または 'move' である必要があります");
  }
  // The two roots are resolved separately and each has its own message, so the user learns which
  // side is missing. Both indexes may name the same root.
  const std::string srcRoot = GetImagesDirByIndex(srcRootIdx);
  if (srcRoot.empty()) return WriteBadRequest(w, "移動元のルートディレクトリが見つかりません");
  const std::string destRoot = GetImagesDirByIndex(destRootIdx);
  if (destRoot.empty()) return WriteBadRequest(w, "移動先のルートディレクトリが見つかりません");
  const TransferOutcome done =
      Service(srcRoot).TransferImages(srcPath, Service(destRoot), destPath, mode);
  // Every refusal answers 400, whatever its kind: the dialog shows the text.
  if (!done.Err) return WriteBadRequest(w, done.Err.error().message());
  const std::string_view verb = mode == "move" ? "移動" : "コピー";
  // The note on renamed images appears only when there are some: 5 moved with 2 renamed reads
  // "5件の画像を移動しました（2件を連番リネーム）", and with 0 renamed it ends after "しました".
  const std::string message = done.Renamed == 0
                                  ? fmt::format("{}件の画像を{}しました", done.Transferred, verb)
                                  : fmt::format("{}件の画像を{}しました（{}件を連番リネーム）",
                                                done.Transferred, verb, done.Renamed);
  JsonWriter j;
  j.BeginObject()
      .Member("message", message)
      .Member("mode", mode)
      .Member("renamed", done.Renamed)
      .Member("success", true)
      .Member("total", done.Transferred)
      .EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

void FileOpsController::HandleFolderBulkRenamePreview(http::ResponseWriter& w, http::Request& r) {
  handleBulkRename(w, r, false);
}

void FileOpsController::HandleFolderBulkRenameExecute(http::ResponseWriter& w, http::Request& r) {
  handleBulkRename(w, r, true);
}

void FileOpsController::HandleFolderDownload(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) return http::WriteText(w, 503, "ルートディレクトリが設定されていません");
  const std::string path = r.Query("path");
  if (path.empty()) return http::WriteText(w, 400, "フォルダパスが指定されていません");
  // The archive is named after the last part of the cleaned path: "a/b/" gives "b" and so b.zip.
  // "." and "/" stand for the root, which has no folder name to offer.
  const std::string name = std::string(PathBase(CleanPath(path)));
  if (name == "." || name == "/") return http::WriteText(w, 400, "無効なフォルダ名です");
  // Both headers must be set before ZipFolder runs, since its first write starts the response and
  // later header changes would be lost.
  w.Header().Set("Content-Type", "application/zip");
  // The name is sent twice: clients that know filename* read the percent-encoded UTF-8 form, and
  // others fall back to the quoted one. Each form needs its own escaping.
  w.Header().Set("Content-Disposition",
                 fmt::format("attachment; filename=\"{}.zip\"; filename*=UTF-8''{}.zip",
                             QuotedFileName(name), escapeURLPath(name)));
  // The client learns of a failure only from a short archive; the log keeps the reason.
  const Status zipped =
      Service(rootDir).ZipFolder(path, [&w](std::string_view data) { return w.Write(data); });
  // No error answer can be written at this point, because part of the archive may already have
  // been sent under a success status.
  if (!zipped) Logf("ZIPダウンロードエラー: {}", zipped.error().message());
}

void FileOpsController::handleBulkRename(http::ResponseWriter& w, http::Request& r, bool execute) {
  int64_t rootIdx = 0;
  BulkRenameOptions opt;
  if (!ReadJSONBody(r, "folderBulkRenameRequest",
                    {{"root_idx", json::Bind(rootIdx)},
                     {"folder", json::Bind(opt.Folder)},
                     {"pattern", json::Bind(opt.Pattern)},
                     {"replacement", json::Bind(opt.Replacement)},
                     {"use_regex", json::Bind(opt.UseRegex)},
                     {"case_insensitive", json::Bind(opt.CaseInsensitive)},
                     {"include_ext", json::Bind(opt.IncludeExt)},
                     {"target_scope", json::Bind(opt.TargetScope)}})) {
    return WriteBadRequest(w, "不正なリクエストです");
  }
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) return WriteBadRequest(w, "指定されたルートディレクトリが見つかりません");
  const Service svc(rootDir);
  // Not const, so that the result can be moved into the answer below. Err is a separate member and
  // stays readable after that move.
  BulkRenameOutcome done = execute ? svc.ExecuteBulkRename(opt) : svc.PreviewBulkRename(opt);
  BulkRenameAnswer answer{.Result = std::move(done.Result)};
  // A refusal answers 400 whatever its kind, with the result so far beside the message.
  if (!done.Err) {
    answer.Error = done.Err.error().message();
    return WriteJSONRecord(w, 400, answer, http::kJsonUtf8Type);
  }
  // Read from answer, because done.Result has already been moved from. A preview leaves the
  // optional empty.
  if (execute) answer.RenamedCount = answer.Result.RenamedCount;
  answer.Success = true;
  WriteJSONRecord(w, 200, answer, http::kJsonUtf8Type);
}

std::vector<http::Route> FileOpsController::Routes() {
  // The download row accepts any method and so needs no 405 text; the other rows are POST only.
  // Each row keeps the default session access.
  return BindRows(
      this, {
                {"/api/files/rename", kPostOnly, "POST method required",
                 &FileOpsController::HandleFileRename},
                {"/api/folders/create", kPostOnly, "POST method required",
                 &FileOpsController::HandleFolderCreate},
                {"/api/folders/rename", kPostOnly, "POST method required",
                 &FileOpsController::HandleFolderRename},
                {"/api/folders/transfer", kPostOnly, "POST method required",
                 &FileOpsController::HandleFolderTransfer},
                {"/api/folders/bulk-rename/preview", kPostOnly, "POST method required",
                 &FileOpsController::HandleFolderBulkRenamePreview},
                {"/api/folders/bulk-rename/execute", kPostOnly, "POST method required",
                 &FileOpsController::HandleFolderBulkRenameExecute},
                {"/api/folders/download", kAnyMethod, "", &FileOpsController::HandleFolderDownload},
            });
}

}  // namespace vuzel
