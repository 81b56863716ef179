// The reason phrases of HTTP status codes, for the server's status lines and for messages about
// the answers of outside servers.
#pragma once

#include <string_view>

namespace vuzel {

// The reason phrase of a status code ("Not Found"), empty when unknown.
std::string_view HTTPStatusText(int status);

}  // namespace vuzel
