// The update routine: manifest, package download and verification, unpacking into a staging
// folder, deployment into the install folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_client.h"
#include "updater/deploy.h"

namespace vuzel {

// `runningVersion`: a manifest offering an older version is refused. `installDir` empty: the
// running executable's folder. `client` none: one whose 60-second time-out covers each whole
// exchange, the package download included. The downloaded file and the staging folder are gone
// afterwards, whatever happened; nothing in the install folder is touched unless the package was
// verified and unpacked completely and carries a runnable program. The previous files stay
// until the caller commits or rolls back the deployment.
Result<Deployment> ApplyUpdate(const std::string& baseURL, std::string_view runningVersion,
                               const std::string& installDir = "",
                               const HttpClient* client = nullptr);

}  // namespace vuzel
