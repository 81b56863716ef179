#include "updater/latest_info.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/json_reader.h"
#include "base/strings.h"
#include "platform/os_name.h"

namespace vuzel {

namespace {

constexpr auto kManifestTimeout = std::chrono::seconds(10);
// A manifest is a few hundred bytes; anything this large is not one.
constexpr size_t kMaxManifestBytes = 1 << 20;

json::FieldReader BindTextMap(std::map<std::string, std::string>& out) {
  return [&out](const json::Value& v) -> Status {
    if (v.is_null()) {
      out.clear();
      return Ok();
    }
    if (!v.is_object()) return json::TypeError(v, "map[string]string");
    std::map<std::string, std::string> read;
    for (const auto& member : v.get_object()) {
      std::string text;
      if (Status s = json::Bind(text)(member.value()); !s) return s;
      read[std::string(member.key())] = std::move(text);
    }
    out = std::move(read);
    return Ok();
  };
}

// A dotted part as a decimal integer with an optional sign; anything else (or overflow) is 0.
int64_t VersionPart(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-') return 0;  // one sign only
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

std::string_view UpdateOS() { return kOSName; }

std::string PlatformPackageKey() { return fmt::format("{}_{}", kOSName, kArchName); }

std::string_view TrimVersionPrefix(std::string_view version) {
  if (!version.empty() && version[0] == 'v') version.remove_prefix(1);
  return version;
}

Result<LatestInfo> ParseLatestInfo(std::string_view text) {
  LatestInfo info;
  auto fail = [](const Error& e) {
    return Wrapf(e, "failed to decode latest.json: {}", e.message());
  };
  auto value = json::Parse(text);
  if (!value.ok()) return fail(value.error());
  if (!value->is_null() && !value->is_object()) {
    return fail(json::TypeError(*value, "value of type LatestInfo"));
  }
  Status s = json::ReadObject(*value, "LatestInfo",
                              {{"version", json::Bind(info.Version)},
                               {"released_at", json::Bind(info.ReleasedAt)},
                               {"packages", BindTextMap(info.Packages)},
                               {"checksums", BindTextMap(info.Checksums)},
                               {"dmg", json::Bind(info.DMG)},
                               {"windows", json::Bind(info.Windows)},
                               {"linux", json::Bind(info.Linux)}});
  if (!s) return fail(s.error());
  return info;
}

Result<LatestInfo> FetchLatestInfo(std::string_view baseURL, const HttpClient* client) {
  HttpClient own(HttpClientOptions{.timeout = kManifestTimeout});
  if (client == nullptr) client = &own;
  std::string_view base = baseURL;
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  auto response = client->Get(fmt::format("{}/latest.json", base), kMaxManifestBytes);
  if (!response.ok()) {
    return Wrapf(response.error(), "failed to fetch latest.json: {}", response.error().message());
  }
  if (response->head.status != 200) {
    return Errorf("failed to fetch latest.json: HTTP {}", response->head.status);
  }
  return ParseLatestInfo(response->body);
}

std::string choosePackagePath(const LatestInfo& info) {
  for (const std::string& key : {PlatformPackageKey(), std::string(kOSName)}) {
    auto it = info.Packages.find(key);
    if (it != info.Packages.end() && !it->second.empty()) return it->second;
  }
  return "";
}

std::string platformDownloadPath(const LatestInfo& info) {
  if (kOSName == "linux") return info.Linux;
  if (kOSName == "darwin") return info.DMG;
  return "";
}

int compareVersions(std::string_view a, std::string_view b) {
  const std::vector<std::string> pa = Split(TrimVersionPrefix(a), ".");
  const std::vector<std::string> pb = Split(TrimVersionPrefix(b), ".");
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    const int64_t x = i < pa.size() ? VersionPart(pa[i]) : 0;
    const int64_t y = i < pb.size() ? VersionPart(pb[i]) : 0;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

}  // namespace vuzel
