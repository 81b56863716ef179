// /api/images: the image grid of a folder as an HTML fragment.
#include "handlers/fragment_html.h"
#include "handlers/handler.h"
#include "handlers/image_grid_html.h"
#include "handlers/listing_request.h"
#include "http/request.h"
#include "http/respond.h"

namespace vuzel {

namespace {

// The optional "more" and "limit" keys: how many images the page already shows, and how many
// cards it wants at most. Only plain decimal numbers count; anything else is the request without
// the key.
size_t CountKey(std::string_view text) {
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
  std::optional<ListingRequest> req = BeginListing(*this, r, w);
  if (!req) return;
  ImagePage page;
  if (req->folderAllowed) {
    page = req->service.ListImagesPage(req->folder, req->sortBy, req->recursive,
                                       CountKey(r.Query("more")));
  }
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
