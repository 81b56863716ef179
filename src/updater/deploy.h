// Deploying an unpacked release into the install folder: each top-level entry is copied beside
// its target as NAME.new and swapped in, the replaced entry kept as NAME.old until the new version
// has shown that it starts. A running executable's file can be swapped this way.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vuzel {

// The program file a release must carry; the restart runs the file of this name.
inline constexpr std::string_view kReleaseProgramName = "vuzel";
// The hidden file in the install folder that names the entries of a deployment not yet committed
// or rolled back, so that the start-up clean-up touches those and nothing else.
inline constexpr std::string_view kUpdateRecordName = ".vuzel-update.json";

// What a deployment swapped in. The entries it replaced stay beside their targets until Commit
// removes them (the new version listens) or Rollback puts them back (it does not).
class Deployment {
 public:
  struct Entry {
    std::string target;
    std::string backup;
    bool hadPrevious = false;
  };

  Deployment() = default;
  explicit Deployment(std::string recordPath) : record_(std::move(recordPath)) {}

  void Add(Entry e) { entries_.push_back(std::move(e)); }
  // Removes the kept previous entries, then the record; what cannot be removed stays named in
  // the record for the next start. Nothing is left to do afterwards.
  void Commit();
  // Removes the deployed entries and puts the previous ones back, last swapped first; the record
  // goes once every entry is back. Nothing is left to do afterwards.
  Status Rollback();

 private:
  std::vector<Entry> entries_;
  std::string record_;  // empty: none written
};

// The release's program in the staging folder (beside the other entries that DeployFiles takes)
// must be a regular file with the owner's execute bit: a link or a file that cannot run would
// leave nothing to restart into.
Status checkReleaseProgram(const std::string& stagingDir);

// The staging folder "vuzel" folder when it has one, else the staging folder itself, deployed
// entry by entry in name order into `installDir` (created when missing). An install path ending
// in ".app" is an application bundle and is replaced as a whole (deployAppBundle). A failing
// entry puts back every entry swapped before it, so the install folder is left as it was.
Result<Deployment> DeployFiles(const std::string& stagingDir, const std::string& installDir);

// Replaces the bundle folder `bundlePath` with the staging folder's bundle of the same name (else
// its first "*.app" folder), through a hidden staging copy and a hidden backup beside it.
Result<Deployment> deployAppBundle(const std::string& stagingDir, const std::string& bundlePath);

namespace updater {

// Copies a regular file to `dst` (created or truncated with `perm`), flushed to disk.
Status copyFile(const std::string& src, const std::string& dst, mode_t perm);
// Copies a folder tree: folders (0755), files with their permission bits, links as links.
Status copyDir(const std::string& src, const std::string& dst);

}  // namespace updater

}  // namespace vuzel
