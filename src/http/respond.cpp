/*
 * Answers a request in one call, setting headers first, then the status, then the body, because
 * headers are fixed once WriteHeader has run. The Error overloads turn the error's kind into a
 * status and pass on to the versions that take a message, which end in WriteJSON or WriteText.
 * Redirect asks IsLocalReference whether the target lacks a scheme and host, and if so resolves it
 * against the request path.
 */
#include "http/respond.h"

#include "base/escape.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/status_text.h"
#include "http/escaping.h"

namespace vuzel::http {

namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// A '%' needs two hex digits after it: "%41" passes, while "%4" is caught by the length test
// before s[i + 2] is read.
bool HasBadEscape(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    auto hex = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) return true;
  }
  return false;
}

// True when `url` parses as a URL without scheme and host: only those are made absolute.
bool IsLocalReference(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  std::string_view rest = url;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (HasBadEscape(rest.substr(hash + 1))) return false;
    rest = rest.substr(0, hash);
  }
  // Looks for a ':' within the leading run of scheme characters: "mailto:x" is refused here, while
  // "a/b:c" stops at the '/' and goes on.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return false;  // missing scheme: not a URL
      return false;              // has a scheme
    }
    if (!IsSchemeChar(c, i == 0)) break;
  }
  std::string_view path = rest.substr(0, rest.find('?'));
  if (path.substr(0, 2) == "//" && path.substr(0, 3) != "///") {
    // "//host/x" names a host and is refused below, while "//user@/x" has an empty one and counts
    // as local. With no further '/', the huge count from npos - 2 is cut to the end of path by
    // substr.
    std::string_view authority = path.substr(2, path.find('/', 2) - 2);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    if (!authority.empty()) return false;
  }
  if (path.empty() || path[0] != '/') {
    // A first segment with a colon cannot be a relative path.
    std::string_view seg = path.substr(0, path.find('/'));
    // "1a:b" gets this far because the loop above stops at the digit.
    if (seg.find(':') != std::string_view::npos) return false;
  }
  return !HasBadEscape(path);
}

}  // namespace

void WriteJSON(ResponseWriter& w, int status, std::string_view body,
               std::string_view content_type) {
  w.Header().Set("Content-Type", content_type);
  w.WriteHeader(status);
  // Emptiness is tested first because back() on an empty view is undefined; an empty body goes out
  // as a lone line end.
  if (body.empty() || body.back() != '\n') {
    std::string line;
    line.reserve(body.size() + 1);
    line.append(body);
    line += '\n';
    (void)w.Write(line);
  } else {
    (void)w.Write(body);
  }
}

void WriteJSONError(ResponseWriter& w, int status, std::string_view message,
                    std::string_view content_type) {
  JsonWriter json;
  json.BeginObject().Member("error", message).EndObject();
  WriteJSON(w, status, std::move(json).Finish(), content_type);
}

void WriteText(ResponseWriter& w, int status, std::string_view message) {
  Headers& h = w.Header();
  // A length set earlier for another body would not fit this message.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line += '\n';
  (void)w.Write(line);
}

void WriteHTML(ResponseWriter& w, std::string_view html, int status) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  // The whole body is at hand: with its length declared, even a listing of megabytes goes out in
  // one write instead of as chunks.
  if (!w.HeaderWritten()) w.Header().Set("Content-Length", std::to_string(html.size()));
  w.WriteHeader(status);
  (void)w.Write(html);
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
  std::string url(location);
  if (IsLocalReference(url)) {
    std::string_view old_path = r.path.empty() ? std::string_view("/") : std::string_view(r.path);
    // On "/a/b", location "c" becomes "/a/c" and an empty one "/a/". A path without '/' gives npos
    // + 1, which is 0, so nothing is prepended.
    if (url.empty() || url[0] != '/') {
      std::string_view old_dir = old_path.substr(0, old_path.rfind('/') + 1);
      url.insert(0, old_dir);
    }
    std::string query;
    // The query is set aside so that dots and slashes in it are not cleaned as path segments.
    if (size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    // Noted before cleaning, so that a trailing slash dropped by CleanPath can be put back.
    const bool trailing = !url.empty() && url.back() == '/';
    url = CleanPath(url);
    if (trailing && url.back() != '/') url += '/';
    url += query;
  }

  Headers& h = w.Header();
  // Read before the default type is set below: a caller that chose its own type gets neither the
  // default nor the link body.
  const bool had_type = h.Has("Content-Type");
  h.Set("Location", HexEscapeNonASCII(url));
  if (!had_type && (r.method == "GET" || r.method == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  // HEAD gets the type but no body. The link holds the URL without the non-ASCII escaping applied
  // to Location.
  if (!had_type && r.method == "GET") {
    std::string body = "<a href=\"";
    body += HtmlEscape(url);
    body += "\">";
    body += HTTPStatusText(status);
    body += "</a>.\n\n";
    (void)w.Write(body);
  }
}

int StatusForError(const Error& err) {
  switch (err.kind()) {
    case ErrorKind::kInvalid:
      return 400;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kForbidden:
      return 403;
    case ErrorKind::kConflict:
      return 409;
    case ErrorKind::kInternal:
      break;
  }
  return 500;
}

void WriteJSONError(ResponseWriter& w, const Error& err, std::string_view content_type) {
  WriteJSONError(w, StatusForError(err), err.message(), content_type);
}

void WriteTextError(ResponseWriter& w, const Error& err) {
  WriteText(w, StatusForError(err), err.message());
}

void SetNoCache(ResponseWriter& w) {
  w.Header().Set("Cache-Control", "no-store, no-cache, must-revalidate, post-check=0, pre-check=0");
  w.Header().Set("Pragma", "no-cache");
  w.Header().Set("Expires", "0");
}

}  // namespace vuzel::http
