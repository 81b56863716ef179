// The object behind every API route: the shared configuration under its read-write lock, the
// library name used in file URLs, and the version text. Route methods live in one file per group
// of routes beside this one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "config/config.h"

namespace vuzel {

namespace http {
class Request;
class ResponseWriter;
}  // namespace http

class Handler {
 public:
  Handler(std::string rootName, std::string version, std::shared_ptr<Config> config)
      : rootName_(std::move(rootName)), version_(std::move(version)), config_(std::move(config)) {}

  // Guards *config(): read under a shared lock, change under an exclusive one, and never hold it
  // across file, network or process work.
  std::shared_mutex& mu() const { return mu_; }
  const std::string& rootName() const { return rootName_; }
  const std::string& version() const { return version_; }
  const std::shared_ptr<Config>& config() const { return config_; }

  // The root directory at a root index, or empty when there is no such root. Takes the read lock
  // for the lookup only.
  std::string GetImagesDirByIndex(int64_t index) const;

  // Library browsing: the image grid, the file table, the folder selector and tree, and the
  // directory browser of the settings page.
  void HandleImages(http::ResponseWriter& w, http::Request& r);
  void HandleFiles(http::ResponseWriter& w, http::Request& r);
  void HandleFolders(http::ResponseWriter& w, http::Request& r);
  void HandleFolderListJSON(http::ResponseWriter& w, http::Request& r);
  void HandleBrowse(http::ResponseWriter& w, http::Request& r);

  // Pages: the library view at "/" (also the 404 of every path no route takes) and the settings.
  void HandleIndex(http::ResponseWriter& w, http::Request& r);
  void HandleSettingsPage(http::ResponseWriter& w, http::Request& r);

  // AI profiles: refreshed copies, so callers can use a profile without holding the lock.
  std::optional<AIProviderProfile> GetActiveAIProfile() const;
  std::optional<AIProviderProfile> GetAIProfileByID(const std::string& id) const;
  bool IsAIReady() const;

 private:
  mutable std::shared_mutex mu_;
  std::string rootName_;
  std::string version_;
  std::shared_ptr<Config> config_;
};

}  // namespace vuzel
