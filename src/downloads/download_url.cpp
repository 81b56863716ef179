/*
 * Turns the text a user typed into an http or https URL, or into a kInvalid error with a message
 * for them.
 */
#include "downloads/download_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include "base/strings.h"

namespace vuzel {

Result<std::string> validateDownloadURL(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return Error::Invalid("動画 URL を入力してください");
  // yt-dlp would read it as an option.
  if (trimmed.front() == '-') return Error::Invalid("不正な URL です");
  // A URI reference may lack a scheme, so "example.com/v" parses here and is refused by the scheme
  // check instead.
  auto parsed = boost::urls::parse_uri_reference(trimmed);
  if (!parsed) {
    return Error::Invalid(fmt::format("URL の形式が不正です: {}", parsed.error().message()));
  }
  boost::urls::url u(*parsed);
  const std::string scheme = ToLowerASCII(u.scheme());
  if (scheme != "http" && scheme != "https") {
    return Error::Invalid("URL は http:// または https:// で始まる必要があります");
  }
  if (TrimSpace(u.encoded_host()).empty()) return Error::Invalid("URL のホスト名が不正です");
  u.set_scheme(scheme);
  return std::string(u.buffer());
}

}  // namespace vuzel
