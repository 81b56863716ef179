// /api/images: the image grid of a folder as an HTML fragment.
#include "handlers/fragment_html.h"
#include "handlers/handler.h"
#include "handlers/image_grid_html.h"
#include "handlers/root_index.h"
#include "http/request.h"
#include "http/respond.h"
#include "images/service.h"

namespace vuzel {

namespace {

// The optional "more" key: how many images the page already shows. Only plain decimal numbers
// count; anything else is the request without it.
size_t MoreOffset(std::string_view text) {
  if (text.empty() || text.size() > 9) return 0;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

}  // namespace

void Handler::HandleImages(http::ResponseWriter& w, http::Request& r) {
  const int64_t rootIdx = RootIndexFromQuery(r);
  const std::string rootDir = GetImagesDirByIndex(rootIdx);
  if (rootDir.empty()) {
    http::WriteHTML(w, NoSelectionHTML("ルートディレクトリが設定されていません"));
    return;
  }
  const std::string folder = r.Query("folder");
  std::string sortBy = r.Query("sort");
  if (sortBy.empty()) sortBy = "ascending";
  std::string columns = r.Query("columns");
  if (columns.empty()) columns = "2";
  const bool recursive = r.Query("recursive") == "true";

  const Service svc(rootDir);
  ImagePage page;
  if (svc.ResolveSafePath(folder, true).ok()) {
    page = svc.ListImagesPage(folder, sortBy, recursive, MoreOffset(r.Query("more")));
  }
  // The page reaches the images past the first page with "more"; it learns how many there are here.
  w.Header().Set("X-Vuzel-Image-Total", std::to_string(page.total));
  std::vector<ImageInfo>& images = page.images;
  if (images.empty()) {
    http::WriteHTML(w, NoSelectionHTML("このフォルダには画像が見つかりませんでした。"));
    return;
  }

  ImageGridView view;
  view.rootIdx = rootIdx;
  view.columns = std::move(columns);
  view.sortBy = std::move(sortBy);
  const auto cfg = config_->Snapshot();
  view.rootName = cfg->Name;
  if (cfg->Actions) {
    for (const Action& a : *cfg->Actions) {
      view.actions.push_back(GridAction{a.Name, a.Icon, a.Color, a.Shortcut});
    }
  }
  view.presets = GridPresetsFrom(cfg->PresetActions, cfg->DeleteMode);
  http::WriteHTML(w, RenderImageGrid(view, images));
}

}  // namespace vuzel
