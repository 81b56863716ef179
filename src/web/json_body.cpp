/*
 * Carries a request body through reading, parsing and filling the fields, and hands the first
 * error back unchanged.
 */
#include "web/json_body.h"

#include <fmt/format.h>

#include "http/request.h"

namespace vuzel {

Status ReadJSONBody(http::Request& r, std::string_view record,
                    const std::vector<json::Field>& fields, size_t limit) {
  Result<std::string> body = r.ReadAllBody(limit);
  if (!body.ok()) return body.error();
  Result<json::Value> value = json::Parse(*body);
  if (!value.ok()) return value.error();
  // ReadObject is reached only with an object, so an array or a bare number ends here.
  if (!value->is_object()) return json::TypeError(*value, fmt::format("value of type {}", record));
  return json::ReadObject(*value, record, fields);
}

}  // namespace vuzel
