/*
 * Decides whether an AI provider profile can be used and hands out copies that carry the answer.
 * RefreshProfileRuntimeState makes the decision from the profile's type; the masking function and
 * the Handler lookups run it on their own copy, so the stored configuration keeps its values.
 * Readiness is therefore worked out anew on each call and follows a tool being installed or
 * removed.
 */
#include "handlers/ai_profiles.h"

#include <sys/stat.h>

#include "handlers/handler.h"
#include "sysutil/env_path.h"
#include "util/strings.h"

namespace vuzel {

namespace {

bool Examinable(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool NonBlank(std::string_view s) { return !TrimSpace(s).empty(); }

}  // namespace

void RefreshProfileRuntimeState(AIProviderProfile& p) {
  if (p.Type == "codex" || p.Type == "agy") {
    // An explicit CLIPath wins over the type name: type "codex" with an empty CLIPath looks up
    // "codex" itself.
    std::string name = p.CLIPath.empty() ? p.Type : p.CLIPath;
    p.ResolvedPath = ResolveExecutable(name, {});
    p.IsReady = Examinable(p.ResolvedPath);
    return;
  }
  // The other types run no resolved tool, so a path left from an earlier command-line type must
  // not linger.
  p.ResolvedPath.clear();
  if (p.Type == "openai_compat") {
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
    // A result equal to the bare name counts as not found; without that test a file called "codex"
    // in the working directory would pass the stat.
    if (!resolved.empty() && resolved != name && Examinable(resolved)) found.emplace_back(name);
  }
  return found;
}

AIProviderProfile MaskedProfileForDisplay(AIProviderProfile profile) {
  // Readiness has to be judged on the real key, before the mask replaces it. A key of blanks only
  // ends up with HasAPIKey true but IsReady false.
  RefreshProfileRuntimeState(profile);
  profile.HasAPIKey = !profile.APIKey.empty();
  if (!profile.APIKey.empty()) profile.APIKey = std::string(kAPIKeyMask);
  return profile;
}

std::optional<AIProviderProfile> Handler::GetActiveAIProfile() const {
  std::optional<AIProviderProfile> picked;
  const auto cfg = config_->Snapshot();
  for (const auto& p : cfg->AIProviders) {
    if (p.ID == cfg->ActiveProviderID) {
      picked = p;
      break;
    }
  }
  // An active ID that matches no profile falls back to the first one; the result is empty only
  // when there are no profiles.
  if (!picked && !cfg->AIProviders.empty()) picked = cfg->AIProviders.front();
  if (picked) RefreshProfileRuntimeState(*picked);
  return picked;
}

std::optional<AIProviderProfile> Handler::GetAIProfileByID(const std::string& id) const {
  std::optional<AIProviderProfile> picked;
  for (const auto& p : config_->Snapshot()->AIProviders) {
    if (p.ID == id) {
      picked = p;
      break;
    }
  }
  if (picked) RefreshProfileRuntimeState(*picked);
  return picked;
}

bool Handler::IsAIReady() const {
  if (auto active = GetActiveAIProfile(); active && active->IsReady) return true;
  // When the active profile is not ready, one ready profile anywhere in the list is enough. The
  // refresh writes to its argument, hence the copied list.
  std::vector<AIProviderProfile> copies = config_->Snapshot()->AIProviders;
  for (auto& p : copies) {
    RefreshProfileRuntimeState(p);
    if (p.IsReady) return true;
  }
  return false;
}

}  // namespace vuzel
