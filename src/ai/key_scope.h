// Which API key a request to a provider may carry. A saved key belongs to the base URL it was
// saved with: a request that names another URL has to bring its own key, so that nobody can
// make the server hand a stored key to a host of their choosing.
#pragma once

#include <string>
#include <string_view>

namespace vuzel::ai {

// A stored key and the profile fields that say where it belongs.
struct SavedKey {
  std::string Key;
  std::string Type;
  std::string BaseURL;
};

struct KeyChoice {
  std::string Key;        // for the Authorization header; empty: none is sent
  bool Withheld = false;  // a saved key was kept back because the request goes elsewhere
};

// The base URL a key saved with `type` and `baseURL` is sent to, in the form used to compare:
// the provider's default when none is set, without surrounding blanks or trailing slashes.
std::string KeyHomeURL(std::string_view type, std::string_view baseURL);

// The key for a request of `type` to `baseURL`: the typed one when there is one (neither empty
// nor the mask), else the saved key when the request goes where that key belongs, else none.
KeyChoice ChooseAPIKey(std::string_view typed, const SavedKey& saved, std::string_view type,
                       std::string_view baseURL);

// Said with a failure of a request whose saved key was kept back.
inline constexpr std::string_view kWithheldKeyNote =
    "the saved API key is sent only to the URL it was saved with; enter the key to use it with "
    "this URL";
inline constexpr std::string_view kWithheldKeyAdvice =
    "保存済みのAPIキーは、保存したときの接続先URLにだけ送ります。別のURLで試すには、APIキーを入力"
    "してください。";

}  // namespace vuzel::ai
