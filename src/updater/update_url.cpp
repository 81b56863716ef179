#include "updater/update_url.h"

#include <cstdlib>

#include "base/strings.h"

namespace vuzel {

std::string NormalizeBaseURL(std::string_view url) {
  std::string s(TrimSpace(url));
  if (s.empty()) return s;
  if (s.back() != '/') s += '/';
  return s;
}

Status ValidateExpectedBaseURL(std::string_view expected, std::string_view actual) {
  if (TrimSpace(expected).empty()) return Ok();
  std::string want = NormalizeBaseURL(expected);
  std::string got = NormalizeBaseURL(actual);
  if (got.empty()) {
    return Errorf("このバイナリには UPDATE_BASE_URL が埋め込まれていません (期待値: {})", want);
  }
  if (want == got) return Ok();
  return Errorf("更新参照先がホストの期待値と一致しません (期待値: {}, 実際: {})", want, got);
}

Result<std::string> ResolveUpdateBaseURL(std::string_view override, std::string_view builtIn) {
  std::string url(override.empty() ? builtIn : override);
  if (url.empty()) return Error("UPDATE_BASE_URL is not configured");
  if (url.back() != '/') url += '/';
  return url;
}

Result<std::string> getUpdateBaseURL() {
  const char* env = std::getenv("UPDATE_BASE_URL");
  return ResolveUpdateBaseURL(env ? env : "", VUZEL_UPDATE_BASE_URL);
}

}  // namespace vuzel
