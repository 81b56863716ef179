// The folder selector (/api/folders), the folder tree data (/api/folders/list) and the directory
// browser of the settings page (/api/browse).
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "handlers/handler.h"
#include "handlers/root_index.h"
#include "http/request.h"
#include "http/respond.h"
#include "images/dir_reader.h"
#include "images/service.h"
#include "util/path.h"
#include "sysutil/user_dirs.h"
#include "util/escape.h"
#include "util/json_writer.h"
#include "util/strings.h"

namespace vuzel {

namespace {

constexpr std::string_view kFolderPlaceholder =
    "<option value=\"\">フォルダを選択してください</option>";

// The path of a folder as the front-end names it: "" for the root itself.
std::string FolderValue(std::string_view cleaned) {
  // Both spellings of the root become "", the value the JSON route tests to see whether there is a
  // parent to compute.
  return cleaned == "." || cleaned == "/" ? std::string() : std::string(cleaned);
}

// Blanks around the value and letter case do not matter: " ON " is true, while "", "0" and other
// words are false.
bool ShowHiddenFlag(std::string_view value) {
  const std::string v = ToLowerASCII(TrimSpace(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace

// Always answers with at least the placeholder option. A missing root or a refused path gives the
// placeholder alone, not an error, so the selector stays usable.
void Handler::HandleFolders(http::ResponseWriter& w, http::Request& r) {
  std::string out(kFolderPlaceholder);
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  const std::string path = r.Query("path");
  // The path is cleaned first, so only a ".." that cleaning could not remove is left to match. The
  // test looks for the two dots anywhere, so a name like "a..b" is refused too.
  if (rootDir.empty() || CleanPath(path).find("..") != std::string::npos) {
    http::WriteHTML(w, out);
    return;
  }
  const std::string selected = r.Query("selected");
  for (const std::string& name : Service(rootDir).ListFolders(path)) {
    // The value is the path from the root while the text is the bare name: "may" under "2024" has
    // the value "2024/may". The selected parameter is compared with that full value.
    const std::string value = path.empty() ? name : JoinPath(path, name);
    out += fmt::format("<option value=\"{}\"{}>{}</option>", HtmlEscape(value),
                       value == selected ? " selected" : "", HtmlEscape(name));
  }
  http::WriteHTML(w, out);
}

// Unlike the HTML selector, this route reports a missing root or a bad path as a 400 with a JSON
// error.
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
  // At the root there is nothing above, so current_path and parent_path are both empty.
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

// Lists directories of the file system itself, not of a library root, and starts in the home
// directory when no path is given.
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
  // stat reads a C string and would stop at a NUL byte, checking a shorter path than the one
  // given, so that test comes first. stat follows symbolic links, so a link to a directory is
  // accepted.
  if (HasNulByte(current) || ::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    http::WriteJSONError(w, 400, "ディレクトリが見つかりません");
    return;
  }
  Result<DirPtr> dir = OpenDir(current);
  // A failure to open is carried over into the entries result, so the single check below covers
  // both opening and reading.
  Result<std::vector<DirEntry>> entries = dir.ok() ? ReadSortedEntries(dir->get(), current)
                                                   : Result<std::vector<DirEntry>>(dir.error());
  if (!entries.ok()) {
    http::WriteJSONError(w, 400, "ディレクトリの読み取りに失敗しました");
    return;
  }
  std::vector<std::string> directories;
  for (DirEntry& e : *entries) {
    // The directory handle must still be open here, since the entry's type is looked up through
    // it.
    if (!IsDirEntry(dir->get(), e)) continue;
    if (!showHidden && e.name.front() == '.') continue;
    directories.push_back(std::move(e.name));
  }
  JsonWriter j;
  j.BeginObject().Member("current", current).Key("directories");
  // With no directories the member is null, not an empty array, so the reader of this answer has
  // to accept both forms.
  if (directories.empty()) {
    j.Null();
  } else {
    j.StringArray(directories);
  }
  j.Member("parent", DirPath(current)).Member("show_hidden", showHidden).EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

}  // namespace vuzel
