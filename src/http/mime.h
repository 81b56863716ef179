// Media types: the process-wide extension table (ours win over the system's) and content sniffing.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel::http {

// Registers `type` for `ext` (".webp"); fails for a malformed extension or type.
Status RegisterMimeType(std::string_view ext, std::string_view type);
// Media type for an extension (case-insensitive, with the leading dot), empty when unknown.
std::string MimeTypeByExtension(std::string_view ext);
// The content-sniffing algorithm of the WHATWG MIME Sniffing standard over the first 512 bytes;
// "application/octet-stream" when nothing matches.
std::string DetectContentType(std::string_view data);

}  // namespace vuzel::http
