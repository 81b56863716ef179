// Library browsing: the image grid, the file table, the folder selector and tree, and the
// directory browser of the settings page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class BrowseController : public Controller {
 public:
  explicit BrowseController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleFolders(http::ResponseWriter& w, http::Request& r);
  void HandleFolderListJSON(http::ResponseWriter& w, http::Request& r);
  void HandleImages(http::ResponseWriter& w, http::Request& r);
  void HandleFiles(http::ResponseWriter& w, http::Request& r);
  void HandleBrowse(http::ResponseWriter& w, http::Request& r);
};

}  // namespace vuzel
