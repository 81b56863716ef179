// Reading a small JSON request body into a record's fields by the program's JSON rules.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"

namespace vuzel {

namespace http {
class Request;
}  // namespace http

// The body must be one JSON object of at most 1 MiB; its members go into `fields`.
Status ReadJSONBody(http::Request& r, std::string_view record,
                    const std::vector<json::Field>& fields);

}  // namespace vuzel
