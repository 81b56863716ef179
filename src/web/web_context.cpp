/*
 * Hands out the login limiter, created under a lock when first needed, and finds root directories
 * in the current configuration snapshot.
 */
#include "web/web_context.h"

namespace vuzel {

std::shared_ptr<loginLimiter> WebContext::getLoginLimiter() {
  std::lock_guard lock(limiterMu_);
  if (!loginLimiter_) loginLimiter_ = std::make_shared<loginLimiter>();
  return loginLimiter_;
}

std::string WebContext::GetImagesDirByIndex(int64_t index) const {
  const auto cfg = config_->Snapshot();
  const std::vector<std::string>& roots = cfg->RootDirs;
  // With two roots, 0 and 1 pass, while -1 and 2 give "".
  if (index < 0 || static_cast<uint64_t>(index) >= roots.size()) return "";
  return roots[static_cast<size_t>(index)];
}

}  // namespace vuzel
