// The walk behind the image and file listings: one folder, or its whole subtree, in reading order
// (each folder's entries byte-wise by name, depth first, links never descended).
//
// Open directories stay bounded however deep the tree is: a folder's entries are read and the
// wanted files queried (one fstatat each), then the folder is closed before the walk descends.
// A subfolder is opened by its path below the nearest ancestor that is still open, without
// following links; only the start folder and, on very deep or long paths, one ancestor every few
// hundred levels stay open as such bases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// One non-directory entry that the walk offers, in reading order.
struct WalkedFile {
  std::string name;
  // The folder of the file relative to the start, "/"-separated; null for the start itself.
  std::shared_ptr<const std::string> subdir;
  // A link reports its target, or itself when the target is gone.
  int64_t size = 0;
  int64_t mtimeNs = 0;
  // errno of the failed query; size and time are then unset.
  int statErrno = 0;
};

// Whether a file name is worth querying and reporting.
using WalkNameFilter = std::function<bool(std::string_view name)>;
// Receives each wanted file; it may take the strings.
using WalkVisitor = std::function<void(WalkedFile& file)>;

// Visits the wanted files of `start` (a link is followed there), and with `recursive` those of
// every folder below it. Links to folders are neither descended nor visited. The first failure
// (the start or a subfolder cannot be opened or read) ends the walk and is returned, worded
// "open PATH: reason" or "readdirent PATH: reason"; what was visited before stays visited.
Status WalkFolder(const std::string& start, bool recursive, const WalkNameFilter& wants,
                  const WalkVisitor& visit);

}  // namespace vuzel
