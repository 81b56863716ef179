// Deletion (to the recycle bin or for good) and the recycle bin's statistics and emptying.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class TrashController : public Controller {
 public:
  explicit TrashController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleDelete(http::ResponseWriter& w, http::Request& r);
  void HandleFolderDelete(http::ResponseWriter& w, http::Request& r);
  void HandleTrashStats(http::ResponseWriter& w, http::Request& r);
  void HandleTrashEmpty(http::ResponseWriter& w, http::Request& r);
  // The delete modes as the settings choose them for files and for folders.
  std::string fileDeleteMode() const;
  std::string folderDeleteMode() const;
};

}  // namespace vuzel
