// File operations: renaming files and folders, creating folders, copying or moving a folder's
// images to another folder of any root, renaming many files at once, a folder as a ZIP stream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/controller.h"

namespace vuzel {

class FileOpsController : public Controller {
 public:
  explicit FileOpsController(std::shared_ptr<WebContext> ctx) : Controller(std::move(ctx)) {}
  std::vector<http::Route> Routes() override;

 private:
  void HandleFileRename(http::ResponseWriter& w, http::Request& r);
  void HandleFolderCreate(http::ResponseWriter& w, http::Request& r);
  void HandleFolderRename(http::ResponseWriter& w, http::Request& r);
  void HandleFolderTransfer(http::ResponseWriter& w, http::Request& r);
  void HandleFolderBulkRenamePreview(http::ResponseWriter& w, http::Request& r);
  void HandleFolderBulkRenameExecute(http::ResponseWriter& w, http::Request& r);
  void HandleFolderDownload(http::ResponseWriter& w, http::Request& r);
  // Both bulk-rename routes: the same request, previewed or carried out.
  void handleBulkRename(http::ResponseWriter& w, http::Request& r, bool execute);
};

}  // namespace vuzel
