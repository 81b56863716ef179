// The folder selector (/api/folders), the folder tree data (/api/folders/list), the directory
// browser of the settings page (/api/browse), and creating, renaming, transferring and downloading
// folders.
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/escape.h"
#include "base/fs_ops.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "library/dir_reader.h"
#include "library/file_ops.h"
#include "library/service.h"
#include "platform/user_dirs.h"
#include "web/handler.h"
#include "web/json_body.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

// The first option of the selector, with an empty value. It is also the complete answer when the
// folders cannot be listed.
constexpr std::string_view kFolderPlaceholder =
    "<option value=\"\">フォルダを選択してください</option>";

// The path of a folder as the front-end names it: "" for the root itself.
std::string FolderValue(std::string_view cleaned) {
  return cleaned == "." || cleaned == "/" ? std::string() : std::string(cleaned);
}

void WriteBadRequest(http::ResponseWriter& w, std::string_view message) {
  http::WriteJSONError(w, 400, message, http::kJsonUtf8Type);
}

// Compares the text as sent, without cleaning it: "", "." and "/" count as the root, while "./"
// does not.
bool DenotesRootText(std::string_view p) { return p.empty() || p == "." || p == "/"; }

// The folder name inside the quoted filename parameter: line breaks become spaces and quotes and
// backslashes are escaped, so a name can never end the parameter or the header early.
std::string QuotedFileName(std::string_view name) {
  // Works byte by byte, which leaves UTF-8 names whole because the bytes of a multi-byte character
  // never equal an ASCII one. The name a"b comes out as a\"b.
  std::string out;
  for (char c : name) {
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// Case and surrounding spaces do not matter, so " Yes " turns the flag on. Other text, including
// an absent parameter's empty value, leaves it off.
bool ShowHiddenFlag(std::string_view value) {
  const std::string v = ToLowerASCII(TrimSpace(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace

// An unknown root or a path with ".." left after cleaning is answered with the placeholder alone
// rather than an error status, so the reply is option markup in those cases too.
void Handler::HandleFolders(http::ResponseWriter& w, http::Request& r) {
  std::string out(kFolderPlaceholder);
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  const std::string path = r.Query("path");
  if (rootDir.empty() || CleanPath(path).find("..") != std::string::npos) {
    http::WriteHTML(w, out);
    return;
  }
  const std::string selected = r.Query("selected");
  for (const std::string& name : Service(rootDir).ListFolders(path)) {
    // The value is the path from the root, while the visible text is the bare name: below "a", the
    // folder "b" gets the value "a/b". An empty path is not joined, so top-level values are plain
    // names.
    const std::string value = path.empty() ? name : JoinPath(path, name);
    // The comparison with `selected` uses the raw value, before HTML escaping; comparing the
    // escaped text would miss names that contain characters such as "&".
    out += fmt::format("<option value=\"{}\"{}>{}</option>", HtmlEscape(value),
                       value == selected ? " selected" : "", HtmlEscape(name));
  }
  http::WriteHTML(w, out);
}

// Answers one level of the folder tree. The root is "" in both path fields, so the front-end needs
// no special case for "." or "/".
void Handler::HandleFolderListJSON(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) {
    http::WriteJSONError(w, 400, "ルートディレクトリが見つかりません", http::kJsonUtf8Type);
    return;
  }
  const std::string current = FolderValue(CleanPath(r.Query("path")));
  if (current.find("..") != std::string::npos) {
    http::WriteJSONError(w, 400, "不正なパスです", http::kJsonUtf8Type);
    return;
  }
  // For "a/b" the parent is "a". For "a" the directory part is ".", which FolderValue turns into
  // "". The root has no parent and reports "" as well.
  const std::string parent = current.empty() ? std::string() : FolderValue(DirPath(current));
  const std::vector<std::string> subfolders = Service(rootDir).ListFolders(current);
  JsonWriter j;
  j.BeginObject()
      .Member("current_path", current)
      .Member("parent_path", parent)
      .Key("subfolders")
      .StringArray(subfolders)
      .EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

// Browses the machine's own directories, not those below an image root, so the request has no root
// index. Without a path it starts at the user's home directory.
void Handler::HandleBrowse(http::ResponseWriter& w, http::Request& r) {
  std::string path = r.Query("path");
  const bool showHidden = ShowHiddenFlag(r.Query("show_hidden"));
  if (path.empty()) {
    Result<std::string> home = UserHomeDir();
    if (!home.ok()) {
      http::WriteJSONError(
          w, 500,
          fmt::format("ホームディレクトリの取得に失敗しました: {}", home.error().message()));
      return;
    }
    path = std::move(home).value();
  }
  const std::string current = CleanPath(path);
  struct stat st;
  // The NUL test must come first: c_str() ends at the first NUL for stat, which would then examine
  // a shorter path than the one asked for. stat follows symbolic links, so a link to a directory
  // is accepted.
  if (HasNulByte(current) || ::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    http::WriteJSONError(w, 400, "ディレクトリが見つかりません");
    return;
  }
  Result<DirPtr> dir = OpenDir(current);
  // An error from opening is carried over into `entries`, so the one check below covers both
  // opening and reading, and `dir` is used further down only when it holds an open directory.
  Result<std::vector<DirEntry>> entries = dir.ok() ? ReadSortedEntries(dir->get(), current)
                                                   : Result<std::vector<DirEntry>>(dir.error());
  if (!entries.ok()) {
    http::WriteJSONError(w, 400, "ディレクトリの読み取りに失敗しました");
    return;
  }
  std::vector<std::string> directories;
  // `dir` has to stay open through this loop, because IsDirEntry takes its handle along with the
  // entry. The names are moved out, so `entries` is of no use afterwards.
  for (DirEntry& e : *entries) {
    if (!IsDirEntry(dir->get(), e)) continue;
    if (!showHidden && e.name.front() == '.') continue;
    directories.push_back(std::move(e.name));
  }
  JsonWriter j;
  j.BeginObject().Member("current", current).Key("directories");
  // An empty list is sent as null, not as an empty array, so the client has to accept both forms.
  if (directories.empty()) {
    j.Null();
  } else {
    j.StringArray(directories);
  }
  j.Member("parent", DirPath(current)).Member("show_hidden", showHidden).EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

// Problems found in the request answer 400, while a failure of CreateFolder itself answers 500.
// The name is trimmed before it is checked, so the checked text is the one that gets created.
void Handler::HandleFolderCreate(http::ResponseWriter& w, http::Request& r) {
  int64_t rootIdx = 0;
  std::string parentPath;
  std::string folderName;
  if (!ReadJSONBody(r, "folderCreateRequest",
                    {{"root_idx", json::Bind(rootIdx)},
                     {"parent_path", json::Bind(parentPath)},
                     {"folder_name", json::Bind(folderName)}})) {
    return WriteBadRequest(w, "不正なリクエストです");
  }
  const std::string name(TrimSpace(folderName));
  if (!IsAcceptableName(name, kFolderCreateRules)) return WriteBadRequest(w, kBadFolderNameMessage);
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) return WriteBadRequest(w, "指定されたルートディレクトリが見つかりません");
  // A parent that denotes the root adds nothing, so the folder "b" becomes "b" there and "a/b"
  // below "a". The same relative path is returned to the client.
  const std::string relPath = DenotesRootText(parentPath) ? name : JoinPath(parentPath, name);
  if (Status s = Service(rootDir).CreateFolder(relPath); !s) {
    return http::WriteJSONError(w, 500, s.error().message(), http::kJsonUtf8Type);
  }
  JsonWriter j;
  j.BeginObject().Member("name", name).Member("path", relPath).Member("success", true).EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

// Follows the same steps as the file rename, with the rules for folder names. Here a failure of
// the operation itself also answers 400, unlike in HandleFolderCreate.
void Handler::HandleFolderRename(http::ResponseWriter& w, http::Request& r) {
  int64_t rootIdx = 0;
  std::string path;
  std::string newName;
  if (!ReadJSONBody(r, "folderRenameRequest",
                    {{"root_idx", json::Bind(rootIdx)},
                     {"path", json::Bind(path)},
                     {"new_name", json::Bind(newName)}})) {
    return WriteBadRequest(w, "不正なリクエストです");
  }
  path = TrimSpace(path);
  newName = TrimSpace(newName);
  if (path.empty()) return WriteBadRequest(w, "変更対象のフォルダが指定されていません");
  if (!IsAcceptableName(newName, kFolderRenameRequestRules)) {
    return WriteBadRequest(w, kBadFolderNameMessage);
  }
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) return WriteBadRequest(w, "指定されたルートディレクトリが見つかりません");
  Result<std::string> newPath = Service(rootDir).RenameFolder(path, newName);
  if (!newPath.ok()) return WriteBadRequest(w, newPath.error().message());
  JsonWriter j;
  // The name is taken from the path RenameFolder returned, so "a/c" reports the name "c" next to
  // the complete new path.
  j.BeginObject()
      .Member("new_name", std::string(PathBase(*newPath)))
      .Member("new_path", *newPath)
      .Member("old_path", path)
      .Member("success", true)
      .EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish(), http::kJsonUtf8Type);
}

// Copies or moves images between two folders, each given by its own root index and path, so they
// may lie below different roots. The mode and both roots are checked before TransferImages is
// called, so a refused request has touched no image.
void Handler::HandleFolderTransfer(http::ResponseWriter& w, http::Request& r) {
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
  if (mode != "copy" && mode != "move") {
    return WriteBadRequest(w, "モードは 'copy' または 'move' である必要があります");
  }
  const std::string srcRoot = GetImagesDirByIndex(srcRootIdx);
  if (srcRoot.empty()) return WriteBadRequest(w, "移動元のルートディレクトリが見つかりません");
  const std::string destRoot = GetImagesDirByIndex(destRootIdx);
  if (destRoot.empty()) return WriteBadRequest(w, "移動先のルートディレクトリが見つかりません");
  const TransferOutcome done =
      Service(srcRoot).TransferImages(srcPath, Service(destRoot), destPath, mode);
  // `Err` is a status that reads as true on success, so its negation is the failure case. The
  // counts are then left out of the answer and just the message is sent.
  if (!done.Err) return WriteBadRequest(w, done.Err.error().message());
  const std::string_view verb = mode == "move" ? "移動" : "コピー";
  // The part about renaming appears only when at least one image got a new name. Moving 3 images
  // with 1 renamed gives "3件の画像を移動しました（1件を連番リネーム）".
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

// Streams the archive as it is made instead of building it first, so everything that deserves an
// error status must be checked before ZipFolder starts writing.
void Handler::HandleFolderDownload(http::ResponseWriter& w, http::Request& r) {
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  if (rootDir.empty()) return http::WriteText(w, 503, "ルートディレクトリが設定されていません");
  const std::string path = r.Query("path");
  if (path.empty()) return http::WriteText(w, 400, "フォルダパスが指定されていません");
  // Cleaning drops a trailing slash, so "a/b/" is saved as "b.zip". A path that cleans to the root
  // has no name of its own to give the archive and is refused.
  const std::string name = std::string(PathBase(CleanPath(path)));
  if (name == "." || name == "/") return http::WriteText(w, 400, "無効なフォルダ名です");
  // The headers have to be set before the first write from ZipFolder, since they go out ahead of
  // the body.
  w.Header().Set("Content-Type", "application/zip");
  // The name is sent twice: quoted for clients that know just the plain parameter, and
  // percent-encoded as UTF-8 in `filename*`, which clients that understand it prefer. "a b" gives
  // "a b.zip" and a%20b.zip.
  w.Header().Set("Content-Disposition",
                 fmt::format("attachment; filename=\"{}.zip\"; filename*=UTF-8''{}.zip",
                             QuotedFileName(name), escapeURLPath(name)));
  // The client learns of a failure only from a short archive; the log keeps the reason.
  const Status zipped =
      Service(rootDir).ZipFolder(path, [&w](std::string_view data) { return w.Write(data); });
  if (!zipped) Logf("ZIPダウンロードエラー: {}", zipped.error().message());
}

}  // namespace vuzel
