// The program's HTTP(S) client over libcurl: one time-out for the whole exchange (body included),
// the body streamed to a sink or kept in memory up to a limit, and cancellation through a Context.
// A client holds only its options, so one may serve several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vuzel {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as the request body when the method is not GET or HEAD.
  std::string body;
};

struct HttpResponseHead {
  int status = 0;
  // The header fields of the final answer (after redirects), in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first field of that name (case-insensitive), empty when there is none.
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

struct HttpClientOptions {
  // Covers connecting, sending, waiting and reading the whole body; zero means none.
  std::chrono::milliseconds timeout{0};
  int max_redirects = 10;
  std::string user_agent = "Vuzel";
};

class HttpClient {
 public:
  // Called once with the final answer's status and headers before any body byte; an error
  // stops the exchange and is returned unchanged.
  using HeadHandler = std::function<Status(const HttpResponseHead&)>;
  // Called with each piece of the body; an error stops the exchange and is returned unchanged.
  using BodySink = std::function<Status(std::string_view)>;

  explicit HttpClient(HttpClientOptions options = {}) : options_(std::move(options)) {}

  const HttpClientOptions& options() const { return options_; }

  // Only http and https are spoken, also on redirects. A transport failure reads
  // `Get "URL": reason`; a time-out carries ETIMEDOUT (sys_errno), a cancellation ECANCELED with
  // the text "context canceled". A failure after the head was accepted is still a transport
  // failure: `body_started` (when given) tells the caller which side of the head it came.
  Result<HttpResponseHead> Do(const HttpRequest& request, const HeadHandler& on_head,
                              const BodySink& on_body, const ContextPtr& ctx = nullptr,
                              bool* body_started = nullptr) const;

  // The whole answer in memory; a body longer than `max_body` stops the exchange with
  // "response body exceeds N bytes".
  Result<HttpResponse> Fetch(const HttpRequest& request, size_t max_body,
                             const ContextPtr& ctx = nullptr) const;
  Result<HttpResponse> Get(const std::string& url, size_t max_body,
                           const ContextPtr& ctx = nullptr) const;

 private:
  HttpClientOptions options_;
};

}  // namespace vuzel
