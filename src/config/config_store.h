// The one owner of the running configuration: readers take an immutable snapshot, and every
// change goes through Update, which saves config.json and swaps the running record under one
// lock, so that memory and file never disagree after concurrent saves.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace vuzel {

// Which record a change is editing: the running one (defaults filled in, the -port override) or
// the one re-read from config.json (only what the file holds).
enum class ConfigCopy { kRunning, kFile };

// Edits one record. Update calls it twice, first for the running copy, then for the file's, so
// that a change that computes something from the running values can hand it to the file's copy.
using ConfigChange = std::function<void(Config&, ConfigCopy)>;

class ConfigStore {
 public:
  // `running` is the loaded record with any run-only change (the -port override) already made;
  // such changes never reach the file, since saves edit the record re-read from it.
  explicit ConfigStore(Config running);

  // The running record as it is now; it never changes afterwards, so no lock is held while using
  // it.
  std::shared_ptr<const Config> Snapshot() const;

  // Applies `change` to a copy of the running record and checks it (ValidateSecurity), applies it
  // to the record re-read from config.json, normalises and writes that atomically (SaveConfig),
  // and only then makes the copy the running record. Updates run one at a time, reads go on
  // meanwhile. On failure neither the file nor the running record has changed.
  // `check` sees the file's merged record before anything is written or swapped; its error stops
  // the update and is returned unchanged.
  Status Update(const ConfigChange& change,
                const std::function<Status(const Config& file)>& check = nullptr);

 private:
  std::mutex updateMu_;           // held across a whole Update
  mutable std::mutex currentMu_;  // guards the pointer only
  std::shared_ptr<const Config> current_;
};

// Re-reads config.json into an empty record, applies `change`, normalises the result (bind
// address, password hash, a plain password hashed) and writes it atomically. Keys the record does
// not know are dropped. Saves are serialised within the process. The running record is not
// touched: settings change through ConfigStore::Update; the load's plain-password migration
// calls this directly, before there is a store.
// `check`, when given, sees the merged record before it is written; its error stops the save.
Status SaveConfig(const std::function<void(Config&)>& change,
                  const std::function<Status(const Config&)>& check = nullptr);

// Changes whose rules tie fields together; the same for both copies unless they take the copy.

// The root directories. An empty list empties the running list while config.json keeps its
// former list, which returns at the next start.
void SetRootDirs(Config& c, ConfigCopy copy, std::vector<std::string> dirs);
// The delete mode; a stored image preset record's delete preset follows it, and so does the
// running folder delete preset while it has no mode of its own.
void SetDeleteMode(Config& c, const std::string& mode);
// The folder presets. Without a delete mode of their own the running record's folder deletion
// follows the delete mode, now and after later changes of it.
void SetPresetFolderActions(Config& c, ConfigCopy copy, vuzel::PresetFolderActions presets);
// The image presets; a non-empty mode of their delete preset becomes the delete mode.
void SetPresetActions(Config& c, vuzel::PresetActions presets);
// The password hash (empty removes the password); any plain password goes.
void SetPasswordHash(Config& c, std::string hash);

}  // namespace vuzel
