// File operations: renaming files and folders, creating folders, copying or moving a folder's
// images to another folder of any root, renaming many files at once, a folder as a ZIP stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "library/file_ops.h"
#include "web/controller.h"

namespace vuzel {

class Service;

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
  // What differs between renaming a file and renaming a folder.
  struct RenameRoute {
    std::string_view record;    // the request's name in JSON type errors
    std::string_view noTarget;  // the answer to an empty path
    NameRules rules;
    std::string_view badName;
    Result<std::string> (Service::*rename)(std::string_view, std::string_view) const;
  };
  static const RenameRoute kFileRename;
  static const RenameRoute kFolderRename;
  void handleRename(http::ResponseWriter& w, http::Request& r, const RenameRoute& route);
  // Both bulk-rename routes: the same request, previewed or carried out.
  void handleBulkRename(http::ResponseWriter& w, http::Request& r, bool execute);
};

}  // namespace vuzel
