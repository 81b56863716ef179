/*
 * Answers a handler's questions about a request: query values, cookies, body bytes and context.
 * The query is parsed on first use and cached, while cookies are parsed from the headers again at
 * each call. ReadAllBody is a loop over ReadBody, so it collects only what earlier reads have left
 * in the stream. MakeRequest fills the same fields from strings.
 */
#include "http/request.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"
#include "http/escaping.h"
#include "http/headers.h"

namespace vuzel::http {

namespace {

constexpr std::string_view kBodyTooLarge = "http: request body too large";

std::string_view TrimSpace(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool ValidCookieName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// Space and comma pass; control bytes, non-ASCII bytes, the quote, ";" and the backslash do not.
bool ValidCookieValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

// Bad pairs are dropped one by one and the rest are kept: "a=1&&b;c=2&d" gives a="1" and d="".
std::vector<QueryParam> ParseQuery(std::string_view query) {
  std::vector<QueryParam> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A pair with ";" is refused as a whole, like pairs with malformed escapes.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) continue;
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    out.push_back(QueryParam{std::move(*key), std::move(*value)});
  }
  return out;
}

}  // namespace

Result<size_t> StringBody::Read(char* buf, size_t n) {
  // Once pos_ reaches the end, k is 0, which is the end signal of BodyReader.
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

// Later changes to raw_query are not seen, so it must be final before the first lookup.
const std::vector<QueryParam>& Request::QueryParams() const {
  if (!query_) query_ = ParseQuery(raw_query);
  return *query_;
}

// A missing key and an empty value both give ""; HasQuery tells them apart.
std::string Request::Query(std::string_view key) const {
  for (const auto& p : QueryParams()) {
    if (p.key == key) return p.value;
  }
  return {};
}

std::vector<std::string> Request::QueryValues(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& p : QueryParams()) {
    if (p.key == key) out.push_back(p.value);
  }
  return out;
}

bool Request::HasQuery(std::string_view key) const {
  const auto& params = QueryParams();
  return std::any_of(params.begin(), params.end(),
                     [&](const QueryParam& p) { return p.key == key; });
}

// A malformed pair is skipped without losing its neighbours. The line `a="x y"; b` gives a with
// value `x y` and b with an empty value.
std::vector<std::pair<std::string, std::string>> Request::Cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : headers.fields()) {
    if (!EqualFoldASCII(field.name, "Cookie")) continue;
    std::string_view line = TrimSpace(field.value);
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = TrimSpace(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view n = TrimSpace(part.substr(0, eq));
      if (!ValidCookieName(n)) continue;
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // The size test keeps a lone quote from counting as both ends; it stays in the value and is
      // then refused below.
      if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (!std::all_of(v.begin(), v.end(), [](char c) {
            return ValidCookieValueByte(static_cast<unsigned char>(c));
          })) {
        continue;
      }
      out.emplace_back(std::string(n), std::string(v));
    }
  }
  return out;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (auto& [n, v] : Cookies()) {
    if (n == name) return std::move(v);
  }
  return std::nullopt;
}

Result<size_t> Request::ReadBody(char* buf, size_t n) {
  if (!body_) return size_t{0};
  return body_->Read(buf, n);
}

Result<std::string> Request::ReadAllBody(size_t limit) {
  std::string out;
  if (content_length && *content_length > 0) {
    // A declared length over the limit fails before anything is read. Exactly `limit` bytes are
    // accepted.
    if (static_cast<uint64_t>(*content_length) > limit) return Error(std::string(kBodyTooLarge));
    // The declared length is the client's word: reserve only a bounded part of it up front.
    out.reserve(static_cast<size_t>(std::min<int64_t>(*content_length, 1 << 20)));
  }
  char buf[16384];
  for (;;) {
    auto n = ReadBody(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    // Needed even after the check above, since a chunked body declares no length. It runs before
    // the append, so `out` never exceeds the limit: with limit 20000, reads of 16384 and 4000
    // bytes fail at the second.
    if (out.size() + *n > limit) return Error(std::string(kBodyTooLarge));
    out.append(buf, *n);
  }
  return out;
}

// A context given through SetContext wins over the provider, and a fresh one is the last resort.
// The result is stored, so later calls share it and the provider is not asked again.
ContextPtr Request::Context() {
  if (!ctx_) {
    if (ctx_provider_) ctx_ = ctx_provider_();
    if (!ctx_) ctx_ = vuzel::Context::WithCancel(nullptr);
  }
  return ctx_;
}

Request MakeRequest(std::string method, std::string target, std::string body) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  std::string_view t = r.target;
  size_t q = t.find('?');
  r.raw_path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) r.raw_query = std::string(t.substr(q + 1));
  // A malformed escape does not fail here; the raw path is used as it stands.
  r.path = PathUnescape(r.raw_path).value_or(r.raw_path);
  r.host = "example.com";
  r.remote_addr = "192.0.2.1:1234";
  r.content_length = static_cast<int64_t>(body.size());
  if (!body.empty()) r.SetBody(std::make_shared<StringBody>(std::move(body)));
  return r;
}

}  // namespace vuzel::http
