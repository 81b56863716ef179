/*
 * Runs HTTP exchanges on libcurl, with a fresh easy handle for each call. Do sets up the handle
 * and blocks in curl_easy_perform, while the callbacks collect headers, pass the head and then the
 * body pieces to the caller's handlers, and watch the context for cancellation. An Exchange on
 * Do's stack carries the state between them, including an error raised by a handler. Fetch gathers
 * the body in memory under a size limit, and Get is a Fetch of a plain URL.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/strings.h"

namespace vuzel {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Runs libcurl's global set-up once, even with concurrent first calls. The code is kept, so after
// a failure each later call reports it again.
Status GlobalInit() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return Errorf("curl_global_init: {}", curl_easy_strerror(rc));
  return Ok();
}

// Proxies from the environment (http_proxy, ...) apply, but never to this machine itself, as
// the download server and AI endpoints under test live on the loopback interface.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

// "GET" -> "Get", the form transport failures are reported with.
std::string MethodWord(std::string_view method) {
  std::string word = ToLowerASCII(method);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
  return word;
}

// The state one exchange shares with libcurl's callbacks.
struct Exchange {
  // The pointers refer to Do's own handle and arguments, so an Exchange must not outlive that
  // call.
  CURL* handle = nullptr;
  const HttpClient::HeadHandler* on_head = nullptr;
  const HttpClient::BodySink* on_body = nullptr;
  const ContextPtr* ctx = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  // Holds a handler's own error, since curl reports only that a callback stopped the transfer.
  std::optional<Error> callback_error;

  // Reads the status only now, when the final answer is known. The flag is set before the handler
  // runs, so a refusing handler is not called a second time.
  bool DeliverHead() {
    head_delivered = true;
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<int>(code);
    if (*on_head) {
      if (Status s = (*on_head)(head); !s) {
        callback_error = s.error();
        return false;
      }
    }
    return true;
  }
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The line is not null-terminated, hence the view with an explicit length.
  if (HasPrefix(line, "HTTP/")) {
    // A new answer begins (after a redirect or an interim 1xx): only the last one counts.
    ex->head.headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the headers comes through here too. It must still return n, as any
  // other count makes curl abort.
  if (colon == std::string_view::npos) return n;
  ex->head.headers.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                std::string(TrimSpace(line.substr(colon + 1))));
  return n;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // The head goes out just before the first body piece. Returning 0 for a piece with data makes
  // curl stop with a write error, and Do then returns callback_error instead.
  if (!ex->head_delivered && !ex->DeliverHead()) return 0;
  if (n == 0 || !*ex->on_body) return n;
  if (Status s = (*ex->on_body)(std::string_view(data, n)); !s) {
    ex->callback_error = s.error();
    return 0;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  // A nonzero result makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK.
  return (*ex->ctx && (*ex->ctx)->Done()) ? 1 : 0;
}

}  // namespace

std::string HttpResponseHead::Header(std::string_view name) const {
  // Names match in any letter case and the first match wins. An absent header and an empty one
  // both give "".
  for (const auto& [key, value] : headers) {
    if (ToLowerASCII(key) == ToLowerASCII(name)) return value;
  }
  return "";
}

Result<HttpResponseHead> HttpClient::Do(const HttpRequest& request, const HeadHandler& on_head,
                                        const BodySink& on_body, const ContextPtr& ctx,
                                        bool* body_started) const {
  // Cleared first, so that every early return leaves it false.
  if (body_started) *body_started = false;
  if (Status s = GlobalInit(); !s) return s.error();
  const std::string what = fmt::format("{} \"{}\"", MethodWord(request.method), request.url);
  if (ctx && ctx->Done())
    return Error(fmt::format("{}: {}", what, ctx->Err()), Error::FromErrno(ECANCELED));

  CurlEasy easy(curl_easy_init());
  if (!easy) return Errorf("{}: curl_easy_init failed", what);
  CURL* h = easy.get();
  Exchange ex{.handle = h, .on_head = &on_head, .on_body = &on_body, .ctx = &ctx};
  char errbuf[CURL_ERROR_SIZE] = {0};

  CurlList headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    // On failure the old list is untouched and still owned by `headers`. On success the returned
    // pointer is the list's head, usually the same one as before, so it must be released first or
    // reset would free the list still in use.
    if (next == nullptr) return Errorf("{}: out of memory", what);
    (void)headers.release();
    headers.reset(next);
  }

  // The whole-exchange limit: the client's own, or the context's deadline when that comes first.
  auto timeout = options_.timeout;
  if (ctx && ctx->deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx->deadline() -
                                                                      Context::Clock::now());
    // Zero would mean no limit to curl, so a passed deadline becomes 1 ms. With a 30 s timeout and
    // a deadline 5 s away, the limit is 5000 ms.
    left = std::max(left, std::chrono::milliseconds(1));
    if (timeout.count() == 0 || left < timeout) timeout = left;
  }

  CURLcode rc = CURLE_OK;
  // Keeps the first failure, so one check after all the options is enough.
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.max_redirects > 0 ? 1L : 0L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects)));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str()));
  const std::string no_proxy = NoProxyList();
  set(curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str()));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBodyData));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex));
  // Curl leaves the progress callback off unless NOPROGRESS is cleared.
  if (ctx) {
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  }
  if (headers) set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  // Other methods send request.body with an explicit size, so zero bytes inside it are kept. Curl
  // does not copy POSTFIELDS: the body must stay unchanged until the transfer ends.
  if (request.method == "HEAD") {
    set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else if (request.method != "GET") {
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
    // PUT, DELETE and the like use curl's POST handling with only the method word replaced.
    if (request.method != "POST") {
      set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
  }
  if (rc != CURLE_OK) return Errorf("{}: {}", what, curl_easy_strerror(rc));

  rc = curl_easy_perform(h);
  // Stays true when the transfer breaks off later, which tells the caller that its sink may
  // already hold part of the body.
  if (body_started) *body_started = ex.head_delivered && !ex.callback_error;
  // Checked before rc, which would show a handler's refusal only as a general write error.
  if (ex.callback_error) return *ex.callback_error;
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx && ctx->Done()) {
    // The attached errno lets callers tell a passed deadline from a cancellation without reading
    // the text.
    const int err = ctx->reason() == Context::Reason::kDeadlineExceeded ? ETIMEDOUT : ECANCELED;
    return Error(fmt::format("{}: {}", what, ctx->Err()), Error::FromErrno(err));
  }
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    // curl's text hides why a connection failed; callers tell "refused" from "unreachable".
    long osErrno = 0;
    if (rc == CURLE_COULDNT_CONNECT &&
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
      reason += ": connect: " + ToLowerASCII(std::strerror(static_cast<int>(osErrno)));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return Error(fmt::format("{}: {}", what, reason), Error::FromErrno(ETIMEDOUT));
    }
    return Errorf("{}: {}", what, reason);
  }
  // No body data arrived, as with HEAD or an empty answer, so the head is delivered here.
  if (!ex.head_delivered && !ex.DeliverHead()) return *ex.callback_error;
  return std::move(ex.head);
}

Result<HttpResponse> HttpClient::Fetch(const HttpRequest& request, size_t max_body,
                                       const ContextPtr& ctx) const {
  HttpResponse response;
  auto head = Do(
      request, nullptr,
      [&response, max_body](std::string_view piece) -> Status {
        // Tested before appending, so the body never grows past the limit: with max_body 10 and 8
        // bytes held, a piece of 2 fits and one of 3 ends the exchange with an error.
        if (response.body.size() + piece.size() > max_body) {
          return Errorf("response body exceeds {} bytes", max_body);
        }
        response.body.append(piece);
        return Ok();
      },
      ctx);
  if (!head.ok()) return head.error();
  response.head = std::move(*head);
  return response;
}

Result<HttpResponse> HttpClient::Get(const std::string& url, size_t max_body,
                                     const ContextPtr& ctx) const {
  return Fetch(HttpRequest{.url = url}, max_body, ctx);
}

}  // namespace vuzel
