// The download server's manifest latest.json, the version comparison, and this platform's
// package keys.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_client.h"

namespace vuzel {

struct LatestInfo {
  std::string Version;
  std::string ReleasedAt;
  // Package path relative to the base URL, by platform key.
  std::map<std::string, std::string> Packages;
  // SHA-256 hex text of each package, by package path.
  std::map<std::string, std::string> Checksums;
  std::string DMG;
  std::string Windows;
  // The package offered to Linux users for a manual download.
  std::string Linux;
};

// The operating system as update packages name it, and the "os_arch" key tried before it.
std::string_view UpdateOS();
std::string PlatformPackageKey();

// Reads a manifest by the program's JSON rules; failures read "failed to decode latest.json: ...".
Result<LatestInfo> ParseLatestInfo(std::string_view text);

// GETs `baseURL` (one trailing "/" removed) + "/latest.json" with `client`, or with a client of
// 10 seconds for the whole exchange when none is given.
Result<LatestInfo> FetchLatestInfo(std::string_view baseURL, const HttpClient* client = nullptr);

// The package path for this platform: the "os_arch" key, else the "os" key; empty when neither.
std::string choosePackagePath(const LatestInfo& info);

// The manual download path for this platform (the manifest's member named after the OS).
std::string platformDownloadPath(const LatestInfo& info);

// -1, 0 or 1. One leading "v" is dropped; dotted parts compare as integers, and a part that is
// not a whole integer, or missing, counts as 0 (so 1.2 == 1.2.0 and 1.2.0-beta == 1.2.0).
int compareVersions(std::string_view a, std::string_view b);

// The version text without one leading "v".
std::string_view TrimVersionPrefix(std::string_view version);

}  // namespace vuzel
