// /api/images: the image grid of a folder as an HTML fragment.
#include "http/request.h"
#include "http/respond.h"
#include "web/fragment_html.h"
#include "web/handler.h"
#include "web/image_grid_html.h"
#include "web/listing_request.h"

namespace vuzel {

void Handler::HandleImages(http::ResponseWriter& w, http::Request& r) {
  std::optional<ListingRequest> req = BeginListing(*this, r, w);
  if (!req) return;
  const ImagePage page = req->ListImagesPage(CountKey(r.Query("more")));
  // The page reaches the images past the first page with "more"; it learns how many there are here.
  w.Header().Set("X-Vuzel-Image-Total", std::to_string(page.total));
  const std::vector<ImageInfo>& images = page.images;
  if (images.empty()) {
    http::WriteHTML(w, NoSelectionHTML("このフォルダには画像が見つかりませんでした。"));
    return;
  }

  ImageGridView view;
  view.rootIdx = req->rootIdx;
  view.columns = r.Query("columns");
  if (view.columns.empty()) view.columns = "2";
  view.sortBy = std::move(req->sortBy);
  // The page asks for a first screen's worth first: the statistics still count the whole answer.
  if (size_t limit = CountKey(r.Query("limit")); limit > 0) view.maxCards = limit;
  const auto cfg = config_->Snapshot();
  view.rootName = cfg->Name;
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

}  // namespace vuzel
