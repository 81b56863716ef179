// What the web controllers share: the configuration store, the library name used in file URLs,
// the version text, the login limiter, the session store and the download jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "auth/login_limiter.h"
#include "auth/session_store.h"
#include "config/config_store.h"
#include "downloads/tool_job.h"

namespace vuzel {

class WebContext {
 public:
  WebContext(std::string rootName, std::string version, std::shared_ptr<ConfigStore> config,
             std::shared_ptr<loginLimiter> limiter = nullptr)
      : rootName_(std::move(rootName)),
        version_(std::move(version)),
        config_(std::move(config)),
        loginLimiter_(std::move(limiter)) {}

  const std::string& rootName() const { return rootName_; }
  const std::string& version() const { return version_; }
  // Controllers read config().Snapshot() and change settings through config().Update().
  ConfigStore& config() const { return *config_; }
  // The process's sessions; they have their own lock. A password change ends them with clearAll.
  const std::shared_ptr<sessionStore>& sessions() const { return sessions_; }
  // The limiter, made empty on first use when none was given.
  std::shared_ptr<loginLimiter> getLoginLimiter();
  const std::shared_ptr<toolJobManager>& toolJobs() const { return toolJobs_; }

  // The root directory at a root index, or empty when there is no such root.
  std::string GetImagesDirByIndex(int64_t index) const;

 private:
  std::mutex limiterMu_;  // guards loginLimiter_
  std::string rootName_;
  std::string version_;
  std::shared_ptr<ConfigStore> config_;
  std::shared_ptr<loginLimiter> loginLimiter_;
  std::shared_ptr<sessionStore> sessions_ = std::make_shared<sessionStore>();
  std::shared_ptr<toolJobManager> toolJobs_ = std::make_shared<toolJobManager>();
};

}  // namespace vuzel
