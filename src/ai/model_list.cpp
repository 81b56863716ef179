/*
 * Gets a provider's model names in three steps: ResolveModelEndpoint settles the URL and key,
 * FetchModels sends the request, and ParseModelList turns the reply into a list. Failures are
 * carried in the answer as a status and a text: 502 when the provider replied with something other
 * than 200, 500 when the request or the parsing failed.
 */
#include "ai/model_list.h"

#include <fmt/format.h>

#include "ai/model_selection.h"
#include "ai/openai_client.h"
#include "base/json_reader.h"
#include "base/status_text.h"
#include "config/config.h"
#include "platform/http_client.h"

namespace vuzel::ai {

namespace {

// 8 << 20 is 8,388,608 bytes, the limit handed to Fetch for the reply.
constexpr size_t kMaxListingBytes = 8 << 20;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

ModelEndpoint ResolveModelEndpoint(std::string_view type, std::string_view baseURL,
                                   std::string_view apiKey) {
  ModelEndpoint ep;
  // The address counts as well as the type, so a generic profile pointed at the DeepSeek domain is
  // treated as DeepSeek.
  ep.DeepSeek = type == "deepseek" || contains(baseURL, kDeepSeekDomain);
  ep.BaseURL = !baseURL.empty() ? std::string(baseURL)
               : ep.DeepSeek    ? std::string(kDeepSeekBaseURL)
                                : std::string(kOpenAIBaseURL);
  ep.APIKey = std::string(apiKey);
  // The public services refuse anonymous listings; local servers usually need no key.
  if (apiKey.empty() && (ep.DeepSeek || contains(ep.BaseURL, kOpenAIDomain))) {
    // Only recorded here; FetchModels does not look at it and would send the request without a
    // key.
    ep.MissingKey = fmt::format("{} API Key is not set", ep.DeepSeek ? "DeepSeek" : "OpenAI");
  }
  return ep;
}

ModelListAnswer ParseModelList(int status, std::string_view statusLine, std::string_view body) {
  ModelListAnswer out;
  if (status != 200) {
    out.Status = 502;
    out.Error = APIErrorText(statusLine, body);
    return out;
  }
  std::vector<std::string> ids;
  auto value = json::Parse(body);
  // Each later step runs only while `read` is still good, so `value` is not dereferenced after a
  // failed parse.
  Status read = value.ok() ? Ok() : Status(value.error());
  if (read && !value->is_object()) read = json::TypeError(*value, "model list");
  if (read) {
    read = json::ReadObject(
        *value, "model list",
        {{"data", json::BindList<std::string>(ids, [](const json::Value& v, std::string& id) {
            // One entry that is not an object fails the whole listing rather than being skipped.
            if (!v.is_object()) return Status(json::TypeError(v, "model"));
            return json::ReadObject(v, "model", {{"id", json::Bind(id)}});
          })}});
  }
  if (!read) {
    out.Status = 500;
    out.Error = "Failed to parse API response: " + read.error().message();
    return out;
  }
  out.Models = SelectChatModels(ids);
  return out;
}

ModelListAnswer FetchModels(const ModelEndpoint& ep) {
  HttpRequest req;
  req.url = JoinAPIURL(ep.BaseURL, "/models");
  // Checked before the client is created, so a bad URL is reported as a request that could not be
  // made.
  if (Status ok = CheckAPIURL(req.url); !ok) {
    return {500, "Failed to create request: " + ok.error().message(), {}};
  }
  if (!ep.APIKey.empty()) req.headers.emplace_back("Authorization", "Bearer " + ep.APIKey);
  HttpClientOptions options;
  options.timeout = std::chrono::seconds(30);
  auto response = HttpClient(options).Fetch(req, kMaxListingBytes);
  if (!response.ok()) {
    return {500, "Failed to fetch models: " + response.error().message(), {}};
  }
  const int status = response->head.status;
  // The status line is rebuilt from the number, as in "404 Not Found", for use in the error text.
  return ParseModelList(status, fmt::format("{} {}", status, HTTPStatusText(status)),
                        response->body);
}

}  // namespace vuzel::ai
