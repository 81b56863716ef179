// /api/images: the image grid of a folder as an HTML fragment.
#include "handlers/fragment_html.h"
#include "handlers/handler.h"
#include "handlers/image_grid_html.h"
#include "handlers/root_index.h"
#include "http/request.h"
#include "http/respond.h"
#include "images/service.h"

namespace vuzel {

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
  std::vector<ImageInfo> images;
  if (svc.ResolveSafePath(folder, true).ok()) images = svc.ListImages(folder, sortBy, recursive);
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
