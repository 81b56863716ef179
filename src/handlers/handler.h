// The object behind every API route: the shared configuration under its read-write lock, the
// library name used in file URLs, and the version text. Route methods live in one file per group
// of routes beside this one.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "config/config.h"

namespace vuzel {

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

 private:
  mutable std::shared_mutex mu_;
  std::string rootName_;
  std::string version_;
  std::shared_ptr<Config> config_;
};

}  // namespace vuzel
