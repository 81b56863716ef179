/*
 * Walks a folder tree through one held descriptor, opening everything relative to it. Enter pushes
 * the device and inode of the folder it leaves onto above_, and Leave checks ".." against that
 * pair before going up. Both change the members only after their last system call has succeeded.
 */
#include "base/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vuzel {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

FolderChain::FolderChain(UniqueFd top) : fd_(std::move(top)) {
  struct stat st {};
  if (fd_ && ::fstat(fd_.get(), &st) == 0) current_ = Id{st.st_dev, st.st_ino};
}

int FolderChain::Enter(const std::string& name) {
  UniqueFd sub(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return errno;
  struct stat st {};
  if (::fstat(sub.get(), &st) != 0) return errno;
  above_.push_back(current_);
  current_ = Id{st.st_dev, st.st_ino};
  fd_ = std::move(sub);
  return 0;
}

int FolderChain::Leave() {
  if (above_.empty()) return EINVAL;
  UniqueFd up(::openat(fd_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!up) return errno;
  struct stat st {};
  if (::fstat(up.get(), &st) != 0) return errno;
  const Id want = above_.back();
  // After a move, ".." names the new parent, whose device and inode differ from those recorded on
  // the way down.
  if (st.st_dev != want.dev || st.st_ino != want.ino) return ESTALE;
  above_.pop_back();
  current_ = want;
  fd_ = std::move(up);
  return 0;
}

// Opening "." anew also gives the stream its own read position, which a dup would share with fd_,
// so a second List starts from the first entry again.
Result<std::vector<FolderEntry>> FolderChain::List(const std::string& pathForErrors) const {
  // A second descriptor for the stream, so the chain's own stays open when the stream closes.
  UniqueFd copy(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy) return Error::FromErrno("open", pathForErrors, errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy.get()));
  if (!dir) return Error::FromErrno("open", pathForErrors, errno);
  // The stream owns the descriptor from here on; without the release it would be closed twice.
  copy.release();
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and errno alone tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Error::FromErrno("readdirent", pathForErrors, errno);
      return entries;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    entries.push_back(FolderEntry{std::string(n), e->d_type});
  }
}

unsigned char EntryType(int dirFd, const FolderEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type;
  struct stat st {};
  if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return IFTODT(st.st_mode);
}

}  // namespace vuzel
