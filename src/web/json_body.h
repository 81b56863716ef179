// Reading a small JSON request body into a record's fields by the program's JSON rules, and
// answering with a described record.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/record_fields.h"
#include "http/respond.h"

namespace vuzel {

namespace http {
class Request;
}  // namespace http

// Requests that carry JSON are small; anything larger is not one of them.
inline constexpr size_t kMaxJSONBody = 1 << 20;

// The body must be one JSON object of at most `limit` bytes; its members go into `fields`.
Status ReadJSONBody(http::Request& r, std::string_view record,
                    const std::vector<json::Field>& fields, size_t limit = kMaxJSONBody);

// The record as the JSON answer, by its field table.
template <DescribedRecord T>
void WriteJSONRecord(http::ResponseWriter& w, int status, const T& record,
                     std::string_view content_type = http::kJsonType) {
  JsonWriter j;
  WriteJson(j, record);
  http::WriteJSON(w, status, std::move(j).Finish(), content_type);
}

}  // namespace vuzel
