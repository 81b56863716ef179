// Going down a folder tree of any depth and back up again with one descriptor open: every open is
// relative to the folder above, so neither PATH_MAX nor the descriptor limit bounds the depth,
// and the caller keeps its own stack of what is left to do on the heap.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vuzel {

struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // the d_type the file system reported
};

class FolderChain {
 public:
  // Starts at the open folder `top`, which it takes over.
  explicit FolderChain(UniqueFd top);

  // The current folder.
  int fd() const { return fd_.get(); }
  // How many folders lie above the current one, up to the start.
  size_t depth() const { return above_.size(); }

  // Makes the subfolder `name` of the current folder current; a link is never followed.
  // 0 or the errno of the failure (the chain is then unchanged).
  int Enter(const std::string& name);
  // Makes the folder above current again; ESTALE when the current folder was moved elsewhere
  // meanwhile, so a walk never climbs out of the tree it went down.
  int Leave();

  // Every entry of the current folder but "." and "..", in directory order.
  Result<std::vector<FolderEntry>> List(const std::string& pathForErrors) const;

 private:
  struct Id {
    dev_t dev = 0;
    ino_t ino = 0;
  };
  UniqueFd fd_;
  Id current_;
  std::vector<Id> above_;
};

// The entry's own type (a link is a link), settling DT_UNKNOWN with fstatat; DT_UNKNOWN when even
// that fails (the entry is gone).
unsigned char EntryType(int dirFd, const FolderEntry& entry);

}  // namespace vuzel
