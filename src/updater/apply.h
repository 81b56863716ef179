// The update routine: manifest, package download and verification, unpacking into a staging
// folder, deployment into the install folder.
#pragma once

#include <string>

#include "util/error.h"
#include "util/http_client.h"

namespace vuzel {

// `installDir` empty: the running executable's folder. `client` none: one whose 60-second
// time-out covers each whole exchange, the package download included. The downloaded file and
// the staging folder are gone afterwards, whatever happened; nothing in the install folder is
// touched unless the package was verified and unpacked completely.
Status ApplyUpdate(const std::string& baseURL, const std::string& installDir = "",
                   const HttpClient* client = nullptr);

}  // namespace vuzel
