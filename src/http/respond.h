// One helper per answer style, so status, headers and the trailing line end are right everywhere.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/request.h"
#include "http/response.h"

namespace vuzel::http {

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kJsonUtf8Type = "application/json; charset=utf-8";

// A JSON answer; `body` is the encoded value and gets a trailing line end when it lacks one.
void WriteJSON(ResponseWriter& w, int status, std::string_view body,
               std::string_view content_type = kJsonType);
// {"error": message} with the given status.
void WriteJSONError(ResponseWriter& w, int status, std::string_view message,
                    std::string_view content_type = kJsonType);
// {"error": message} with the status that the error's kind stands for.
void WriteJSONError(ResponseWriter& w, const Error& err,
                    std::string_view content_type = kJsonType);
// 400, 404, 403, 409 or 500 for the kinds of error.
int StatusForError(const Error& err);
// The plain-text error: text/plain; charset=utf-8, X-Content-Type-Options nosniff, message + "\n".
void WriteText(ResponseWriter& w, int status, std::string_view message);
// The plain-text error with the status that the error's kind stands for.
void WriteTextError(ResponseWriter& w, const Error& err);
// An HTML fragment or page, status 200 unless given.
void WriteHTML(ResponseWriter& w, std::string_view html, int status = 200);
// Cache-Control, Pragma and Expires headers that keep browsers and proxies from storing the answer.
void SetNoCache(ResponseWriter& w);
// A redirect: Location (made absolute-path relative to the request when relative), and for GET and
// HEAD a short HTML body "<a href=...>Moved Permanently</a>.".
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

}  // namespace vuzel::http
