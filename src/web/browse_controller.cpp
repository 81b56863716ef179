/*
 * Answers the browsing requests of the front-end: folder choices, image and file listings below a
 * configured image root, and directories of the machine itself. The folder handlers turn the root
 * index of the query into a directory and ask a Service for its subfolders. The two listing
 * handlers leave the request to BeginListing, put the total into a header, and then render either
 * a notice or a view filled from the config. Headers are set before the body is written. Handlers
 * share no state of their own beyond the controller's context.
 */
#include "web/browse_controller.h"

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
#include "web/file_table_html.h"
#include "web/fragment_html.h"
#include "web/image_grid_html.h"
#include "web/json_body.h"
#include "web/listing_request.h"
#include "web/root_index.h"

namespace vuzel {

namespace {

constexpr std::string_view kFolderPlaceholder =
    "<option value=\"\">フォルダを選択してください</option>";

// The path of a folder as the front-end names it: "" for the root itself.
std::string FolderValue(std::string_view cleaned) {
  // Both spellings of the root become "", while a path such as "a/b" passes unchanged.
  return cleaned == "." || cleaned == "/" ? std::string() : std::string(cleaned);
}

// Accepts 1, on, yes and true in any ASCII case and with spaces around them, so " On " is true.
// Anything else, the empty value included, is false.
bool ShowHiddenFlag(std::string_view value) {
  const std::string v = ToLowerASCII(TrimSpace(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace

// Builds the option list of a folder menu. It has no error answer: an unknown root or a path with
// ".." yields the placeholder alone, which keeps the menu usable.
void BrowseController::HandleFolders(http::ResponseWriter& w, http::Request& r) {
  std::string out(kFolderPlaceholder);
  const std::string rootDir = GetImagesDirByIndex(RootIndexFromQuery(r));
  const std::string path = r.Query("path");
  if (rootDir.empty() || CleanPath(path).find("..") != std::string::npos) {
    http::WriteHTML(w, out);
    return;
  }
  const std::string selected = r.Query("selected");
  for (const std::string& name : Service(rootDir).ListFolders(path)) {
    // The value is the path from the root, not the bare name: folder b under path a gives "a/b".
    // `selected` has to be in that form to match.
    const std::string value = path.empty() ? name : JoinPath(path, name);
    // File names may hold quotes or angle brackets, so both the attribute and the label are
    // escaped.
    out += fmt::format("<option value=\"{}\"{}>{}</option>", HtmlEscape(value),
                       value == selected ? " selected" : "", HtmlEscape(name));
  }
  http::WriteHTML(w, out);
}

// The JSON counterpart of HandleFolders. Here a missing root and a path that still has ".." after
// cleaning are told apart and reported with a 400.
void BrowseController::HandleFolderListJSON(http::ResponseWriter& w, http::Request& r) {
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
  // A parent that is the root is sent as "", and so is the parent of the root itself. A client
  // tells the two apart by current_path, which is empty only at the root.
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

void BrowseController::HandleImages(http::ResponseWriter& w, http::Request& r) {
  std::optional<ListingRequest> req = BeginListing(ctx(), r, w);
  // No request means there is nothing to list. The handler adds no answer of its own, so
  // BeginListing, which is given `w`, has to have dealt with it.
  if (!req) return;
  const ImagePage page = req->ListImagesPage(CountKey(r.Query("more")));
  // The page reaches the images past the first page with "more"; it learns how many there are here.
  w.Header().Set("X-Vuzel-Image-Total", std::to_string(page.total));
  // A reference into `page`, which must therefore outlive the rendering. The total is already in
  // the header here, so the notice for an empty folder carries it too.
  const std::vector<ImageInfo>& images = page.images;
  if (images.empty()) {
    http::WriteHTML(w, NoSelectionHTML("このフォルダには画像が見つかりませんでした。"));
    return;
  }

  ImageGridView view;
  view.rootIdx = req->rootIdx;
  view.columns = r.Query("columns");
  if (view.columns.empty()) view.columns = "2";
  // Moves the order out of `req`, so this must stay after ListImagesPage and nothing below may
  // rely on req->sortBy.
  view.sortBy = std::move(req->sortBy);
  // The page asks for a first screen's worth first: the statistics still count the whole answer.
  if (size_t limit = CountKey(r.Query("limit")); limit > 0) view.maxCards = limit;
  // One snapshot supplies the name, the actions and the presets, so a config change during the
  // request cannot mix old and new values in the grid.
  const auto cfg = config().Snapshot();
  view.rootName = cfg->Name;
  // Actions may be unset. The grid then gets no custom actions, while the presets are still added
  // below.
  if (cfg->Actions) {
    for (const Action& a : *cfg->Actions) {
      view.actions.push_back(GridAction{a.Name, a.Icon, a.Color, a.Shortcut});
    }
  }
  view.presets = GridPresetsFrom(cfg->PresetActions, cfg->DeleteMode);
  AnswerBuffer out;
  RenderImageGrid(view, images, out.str());
  http::WriteHTML(w, out.str());
}

// Follows the same steps as HandleImages, but the table takes neither columns nor a card limit nor
// actions.
void BrowseController::HandleFiles(http::ResponseWriter& w, http::Request& r) {
  std::optional<ListingRequest> req = BeginListing(ctx(), r, w);
  if (!req) return;
  const FilePage page = req->ListFilesPage(CountKey(r.Query("more")));
  // As for the grid: the page reaches the files past the first thousand with "more".
  w.Header().Set("X-Vuzel-File-Total", std::to_string(page.total));
  // Also borrowed from `page`. An empty result is answered with a notice and status 200, not as an
  // error.
  const std::vector<FileInfo>& files = page.files;
  if (files.empty()) {
    http::WriteHTML(w, NoSelectionHTML("このフォルダにはファイルが見つかりませんでした。"));
    return;
  }

  FileTableView view;
  view.rootIdx = req->rootIdx;
  view.sortBy = std::move(req->sortBy);
  view.rootName = config().Snapshot()->Name;
  AnswerBuffer out;
  RenderFileTable(view, files, out.str());
  http::WriteHTML(w, out.str());
}

// Walks the machine's own directories, so neither a root index nor a Service is involved. Without
// a path it starts at the user's home directory, and failing to find that is an error answer.
void BrowseController::HandleBrowse(http::ResponseWriter& w, http::Request& r) {
  std::string path = r.Query("path");
  const bool showHidden = ShowHiddenFlag(r.Query("show_hidden"));
  if (path.empty()) {
    Result<std::string> home = UserHomeDir();
    if (!home.ok()) {
      return http::WriteJSONError(
          w, Error::Wrap("ホームディレクトリの取得に失敗しました", home.error()));
    }
    path = std::move(home).value();
  }
  const std::string current = CleanPath(path);
  Result<std::vector<std::string>> directories = ListSubdirectories(current, showHidden);
  if (!directories.ok()) return http::WriteJSONError(w, directories.error());
  JsonWriter j;
  j.BeginObject().Member("current", current).Key("directories");
  // An empty directory gives null here, whereas HandleFolderListJSON passes its list to
  // StringArray even when it is empty.
  if (directories->empty()) {
    j.Null();
  } else {
    j.StringArray(*directories);
  }
  // The parent is sent just as DirPath returns it. It is not mapped to "", since these are real
  // paths and not paths below an image root.
  j.Member("parent", DirPath(current)).Member("show_hidden", showHidden).EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

// The rows accept any method, and the handlers take their input from the query.
std::vector<http::Route> BrowseController::Routes() {
  return BindRows(
      this, {
                {"/api/folders", kAnyMethod, "", &BrowseController::HandleFolders},
                {"/api/folders/list", kAnyMethod, "", &BrowseController::HandleFolderListJSON},
                {"/api/images", kAnyMethod, "", &BrowseController::HandleImages},
                {"/api/files", kAnyMethod, "", &BrowseController::HandleFiles},
                {"/api/browse", kAnyMethod, "", &BrowseController::HandleBrowse},
            });
}

}  // namespace vuzel
