/*
 * Derives from a profile's stored fields whether it can be used now. RefreshProfileRuntimeState
 * does the work, and the lookups and the masking run it on copies, so the configuration they are
 * given is never changed.
 */
#include "ai/profiles.h"

#include <sys/stat.h>

#include "base/strings.h"
#include "platform/env_path.h"

namespace vuzel {

namespace {

bool Examinable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool NonBlank(std::string_view s) { return !TrimSpace(s).empty(); }

}  // namespace

void RefreshProfileRuntimeState(AIProviderProfile& p) {
  if (p.Type == "codex" || p.Type == "agy") {
    std::string name = p.CLIPath.empty() ? p.Type : p.CLIPath;
    p.ResolvedPath = ResolveExecutable(name, {});
    p.IsReady = Examinable(p.ResolvedPath);
    return;
  }
  // Drops the path left over from a time when the profile was of a command-line type.
  p.ResolvedPath.clear();
  if (p.Type == "openai_compat") {
    // Needs a base URL but no key, since compatible local servers may run without one.
    p.IsReady = NonBlank(p.BaseURL);
  } else if (p.Type == "custom") {
    p.IsReady = NonBlank(p.CustomCommand);
  } else {  // "openai", "deepseek" and any other HTTP API type
    p.IsReady = NonBlank(p.APIKey);
  }
}

std::vector<std::string> DetectInstalledCLIs() {
  std::vector<std::string> found;
  for (const char* name : {"agy", "codex"}) {
    std::string resolved = ResolveExecutable(name, {});
    // A name that comes back unchanged counts as not found; only a different path that exists is
    // accepted.
    if (!resolved.empty() && resolved != name && Examinable(resolved)) found.emplace_back(name);
  }
  return found;
}

AIProviderProfile MaskedProfileForDisplay(AIProviderProfile profile) {
  // Must come before masking, because readiness of the key-based types is judged from the real
  // key.
  RefreshProfileRuntimeState(profile);
  profile.HasAPIKey = !profile.APIKey.empty();
  if (!profile.APIKey.empty()) profile.APIKey = std::string(kAPIKeyMask);
  return profile;
}

std::optional<AIProviderProfile> ActiveAIProfile(const Config& cfg) {
  std::optional<AIProviderProfile> picked;
  for (const auto& p : cfg.AIProviders) {
    if (p.ID == cfg.ActiveProviderID) {
      picked = p;
      break;
    }
  }
  if (!picked && !cfg.AIProviders.empty()) picked = cfg.AIProviders.front();
  if (picked) RefreshProfileRuntimeState(*picked);
  return picked;
}

// Unlike ActiveAIProfile, an unknown id gives none instead of the first profile.
std::optional<AIProviderProfile> AIProfileByID(const Config& cfg, const std::string& id) {
  std::optional<AIProviderProfile> picked;
  for (const auto& p : cfg.AIProviders) {
    if (p.ID == id) {
      picked = p;
      break;
    }
  }
  if (picked) RefreshProfileRuntimeState(*picked);
  return picked;
}

bool IsAIReady(const Config& cfg) {
  if (auto active = ActiveAIProfile(cfg); active && active->IsReady) return true;
  // Refreshing writes to the profiles, so the scan works on copies and stops at the first ready
  // one.
  std::vector<AIProviderProfile> copies = cfg.AIProviders;
  for (auto& p : copies) {
    RefreshProfileRuntimeState(p);
    if (p.IsReady) return true;
  }
  return false;
}

}  // namespace vuzel
