// The update check: what /api/update/check answers about the download server's latest release.
// Every failure is part of the answer (latest "unknown" and an error text), never a failure status.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/http_client.h"

namespace vuzel {

struct UpdateCheck {
  std::string current;  // the running version without a leading "v"
  std::string latest;   // "unknown" when the manifest could not be read
  bool update_available = false;
  std::optional<std::string> released_at;
  std::optional<std::string> os;
  std::optional<std::string> download_url;
  std::optional<std::string> error;
};

// `baseURL` is the result of getUpdateBaseURL; `client` defaults to a 10-second one.
UpdateCheck CheckForUpdate(std::string_view runningVersion, const Result<std::string>& baseURL,
                           const HttpClient* client = nullptr);

// The answer object with its keys in sorted order, and the trailing line end.
std::string UpdateCheckJSON(const UpdateCheck& check);

}  // namespace vuzel
