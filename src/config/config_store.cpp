/*
 * Holds the running configuration behind a shared pointer and applies changes to it. Update edits
 * a private copy, saves the file and then swaps the pointer, so a reader sees the old record or
 * the new one, not a mixture. The setters below are meant to run inside such a change, once for
 * each copy.
 */
#include "config/config_store.h"

#include <utility>

namespace vuzel {

ConfigStore::ConfigStore(Config running)
    : current_(std::make_shared<const Config>(std::move(running))) {}

std::shared_ptr<const Config> ConfigStore::Snapshot() const {
  std::lock_guard lock(currentMu_);
  return current_;
}

Status ConfigStore::Update(const ConfigChange& change,
                           const std::function<Status(const Config& file)>& check) {
  std::lock_guard lock(updateMu_);
  Config running = *Snapshot();
  change(running, ConfigCopy::kRunning);
  // Validation comes before the save, so a rejected change does not reach the file.
  if (Status s = running.ValidateSecurity(); !s) return s;
  if (Status s = SaveConfig([&](Config& file) { change(file, ConfigCopy::kFile); }, check); !s) {
    return s;
  }
  // The record is allocated before the lock is taken, so readers wait only for a pointer
  // assignment. Holders of an older snapshot keep it alive.
  auto next = std::make_shared<const Config>(std::move(running));
  std::lock_guard swap(currentMu_);
  current_ = std::move(next);
  return Ok();
}

void SetRootDirs(Config& c, ConfigCopy copy, std::vector<std::string> dirs) {
  if (dirs.empty() && copy == ConfigCopy::kFile) return;
  c.RootDirs = std::move(dirs);
}

void SetDeleteMode(Config& c, const std::string& mode) {
  c.DeleteMode = mode;
  if (c.PresetActions) c.PresetActions->Delete.Mode = mode;
  if (c.FolderDeleteModeFollows && c.PresetFolderActions) c.PresetFolderActions->Delete.Mode = mode;
}

void SetPresetFolderActions(Config& c, ConfigCopy copy, vuzel::PresetFolderActions presets) {
  // The file keeps an empty mode empty; the running record fills it in and follows from then on.
  c.FolderDeleteModeFollows = copy == ConfigCopy::kRunning && presets.Delete.Mode.empty();
  // Filled in before the move below, since `presets` must not be read after it.
  if (c.FolderDeleteModeFollows) presets.Delete.Mode = c.DeleteMode;
  c.PresetFolderActions = std::move(presets);
}

void SetPresetActions(Config& c, vuzel::PresetActions presets) {
  if (!presets.Delete.Mode.empty()) c.DeleteMode = presets.Delete.Mode;
  c.PresetActions = std::move(presets);
}

void SetPasswordHash(Config& c, std::string hash) {
  c.PasswordHash = std::move(hash);
  c.Password.clear();
}

}  // namespace vuzel
