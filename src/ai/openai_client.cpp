/*
 * Sends one system and user prompt to a chat-completions endpoint and turns the reply into text
 * and token counts. invokeOpenAI runs the whole path: it resolves the endpoint, joins and checks
 * the URL, builds the body, posts it under a time limit and hands status and body to
 * ParseChatAnswer. The other functions do no network work and keep no state, so each step can be
 * called on its own. Failures at any step come back as error values whose text says which step
 * failed.
 */
#include "ai/openai_client.h"

#include <optional>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "ai/clean_output.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status_text.h"
#include "base/strings.h"
#include "config/config.h"
#include "platform/http_client.h"

namespace vuzel::ai {

namespace {

// Answers of chat completions are text; anything near this size is not a real answer.
constexpr size_t kMaxAnswerBytes = 32 << 20;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Returns the first member with that key, or null both for a missing key and for a value that is
// not an object. Callers can therefore probe replies of unexpected shape without checking the kind
// first.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  for (const auto& kv : v.as_object()) {
    if (json::KeyEquals(kv.key(), key)) return &kv.value();
  }
  return nullptr;
}

// A missing member, a null and a non-string all read as "", so callers test for emptiness alone.
std::string textMember(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m != nullptr && m->is_string() ? std::string(m->as_string()) : std::string();
}

// A missing or non-integer count reads as 0, so odd usage figures do not spoil an otherwise good
// answer.
int64_t intMember(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (m == nullptr) return 0;
  if (m->is_int64()) return m->as_int64();
  if (m->is_uint64()) return static_cast<int64_t>(m->as_uint64());
  return 0;
}

// The answer text of a message's `content`: a string, or the "text" parts of a list of parts
// (the form some providers answer in), joined. None when there is no text at all; an error when
// the content is of a kind no provider sends.
Result<std::optional<std::string>> contentText(const json::Value* content) {
  // None and an empty string differ: ParseChatAnswer reports an error for none, but accepts "" as
  // an answer.
  if (content == nullptr || content->is_null()) return std::optional<std::string>();
  if (content->is_string()) return std::optional<std::string>(std::string(content->as_string()));
  if (!content->is_array()) {
    return Error(fmt::format("Failed to parse API response: content: expected text, got {}",
                             json::KindName(*content)));
  }
  std::optional<std::string> text;
  for (const json::Value& part : content->as_array()) {
    const json::Value* piece = member(part, "text");
    if (textMember(part, "type") != "text" || piece == nullptr || !piece->is_string()) continue;
    // Parts of other types are skipped, so the text parts "a" and "b" with an image between them
    // give "ab". A list without text parts never reaches this line and stays none.
    text = text.value_or("") + std::string(piece->as_string());
  }
  return text;
}

}  // namespace

ChatEndpoint ResolveChatEndpoint(std::string_view type, std::string_view baseURL) {
  ChatEndpoint ep;
  // Either sign is enough, so a profile of another type whose URL points at DeepSeek's domain also
  // gets the DeepSeek switches and time limit.
  ep.DeepSeek = type == "deepseek" || contains(baseURL, kDeepSeekDomain);
  ep.OpenAI = contains(baseURL, kOpenAIDomain);
  if (!baseURL.empty()) {
    ep.BaseURL = std::string(baseURL);
  } else {
    ep.BaseURL = std::string(ep.DeepSeek ? kDeepSeekBaseURL : kOpenAIBaseURL);
    // An empty URL cannot contain the domain, so the flag is set here when OpenAI's default is
    // taken. Type "openai" without a URL thus gets 90 seconds, while type "openai_compat" with a
    // localhost URL sets neither flag and gets 300.
    ep.OpenAI = ep.OpenAI || !ep.DeepSeek;
  }
  // The public services answer quickly; a local model on modest hardware may take minutes.
  ep.Timeout = ep.OpenAI || ep.DeepSeek ? std::chrono::seconds(90) : std::chrono::seconds(300);
  return ep;
}

std::string ChatModel(const ChatEndpoint& ep, std::string_view model) {
  if (!model.empty()) return std::string(model);
  if (ep.DeepSeek) return "deepseek-flash";
  if (contains(ep.BaseURL, kOpenAIDomain)) return "gpt-4o-mini";
  return "default";
}

// Base "host/v1//" and path "/chat/completions" give "host/v1/chat/completions". The path must
// bring its own leading slash, as none is added.
std::string JoinAPIURL(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

Status CheckAPIURL(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return Error(fmt::format("parse \"{}\": {}", url, parsed.error().message()));
  // Schemes are case-insensitive, so "HTTPS" has to pass as well.
  const std::string scheme = ToLowerASCII(parsed->scheme());
  if (scheme != "http" && scheme != "https") {
    return Error(fmt::format("unsupported protocol scheme \"{}\"", scheme));
  }
  if (parsed->host().empty()) return Error(fmt::format("parse \"{}\": no host in URL", url));
  return Ok();
}

std::string ChatRequestBody(const ChatEndpoint& ep, std::string_view model,
                            std::string_view systemPrompt, std::string_view userPrompt,
                            bool jsonMode) {
  JsonWriter w;
  w.BeginObject();
  w.Key("messages").BeginArray();
  w.BeginObject().Member("content", systemPrompt).Member("role", "system").EndObject();
  w.BeginObject().Member("content", userPrompt).Member("role", "user").EndObject();
  w.EndArray();
  w.Member("model", model);
  // Other compatible servers may reject the switches they do not know.
  if (jsonMode && (ep.DeepSeek || ep.OpenAI)) {
    // Makes the API return a syntactically valid JSON object; which keys it holds is still up to
    // the prompt.
    w.Key("response_format").BeginObject().Member("type", "json_object").EndObject();
  }
  // Sent on each DeepSeek request, whether or not JSON was asked for.
  if (ep.DeepSeek) w.Key("thinking").BeginObject().Member("type", "disabled").EndObject();
  w.EndObject();
  return std::move(w).Finish();
}

// The raw body is used whenever no message can be found: the body is not JSON, is not an object,
// has no "error", or its "error" is a plain string or has an empty message.
std::string APIErrorText(std::string_view statusLine, std::string_view body) {
  if (auto v = json::Parse(body); v.ok()) {
    if (const json::Value* err = member(*v, "error")) {
      if (std::string msg = textMember(*err, "message"); !msg.empty()) {
        return "API Error: " + msg;
      }
    }
  }
  return fmt::format("API Error ({}): {}", statusLine, body);
}

Result<CallResult> ParseChatAnswer(int status, std::string_view statusLine, std::string_view body) {
  // Checked before parsing, because an error body has another shape and need not be JSON.
  if (status != 200) return Error(APIErrorText(statusLine, body));
  auto v = json::Parse(body);
  if (!v.ok()) return Wrapf(v.error(), "Failed to parse API response: {}", v.error().message());
  if (!v->is_object()) {
    return Error(fmt::format("Failed to parse API response: expected an object, got {}",
                             json::KindName(*v)));
  }
  const json::Value* choices = member(*v, "choices");
  if (choices != nullptr && !choices->is_array() && !choices->is_null()) {
    return Error(fmt::format("Failed to parse API response: choices: expected an array, got {}",
                             json::KindName(*choices)));
  }
  // A null list passes the kind check above and ends here with a missing or empty one:
  // {"choices":null} and {"choices":[]} mean no response, whereas {"choices":"x"} is a parse
  // error.
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) {
    return Error("No response from AI");
  }
  // Only the first choice is read; the request does not ask for more than one.
  const json::Value* message = member(choices->as_array().front(), "message");
  if (message == nullptr || !message->is_object()) {
    return Error(fmt::format("Failed to parse API response: message: expected an object, got {}",
                             message == nullptr ? "nothing" : json::KindName(*message)));
  }
  const json::Value* content = member(*message, "content");
  auto text = contentText(content);
  if (!text.ok()) return text.error();
  std::string reasoning = textMember(*message, "reasoning_content");
  // Some reasoning models leave the content empty and answer in the reasoning field.
  if (TrimSpace(text->value_or("")).empty() && !reasoning.empty()) *text = std::move(reasoning);
  // Still none only if the content held no text and the reasoning field was empty too. A refusal
  // is looked up just in that case, so it never replaces text that did arrive.
  if (!text->has_value()) {
    if (std::string refusal = textMember(*message, "refusal"); !refusal.empty()) {
      return Error("AI refused to answer: " + refusal);
    }
    return Error(content != nullptr && content->is_array()
                     ? "AI response has no text: its content holds no text part"
                     : "AI response has no text: its content is missing or null");
  }
  CallResult result;
  result.Text = cleanOutput(**text);
  // Usage is optional: without it the counts keep their zero defaults.
  if (const json::Value* usage = member(*v, "usage")) {
    result.Usage = {intMember(*usage, "prompt_tokens"), intMember(*usage, "completion_tokens"),
                    intMember(*usage, "total_tokens")};
  }
  return result;
}

Result<CallResult> invokeOpenAI(const ContextPtr& ctx, std::string_view systemPrompt,
                                std::string_view userPrompt, std::string_view model, bool jsonMode,
                                std::string_view apiKey, std::string_view baseURL,
                                std::string_view type) {
  const ChatEndpoint ep = ResolveChatEndpoint(type, baseURL);
  HttpRequest req;
  req.method = "POST";
  req.url = JoinAPIURL(ep.BaseURL, "/chat/completions");
  // Checks the joined URL, so a mistyped base URL in a profile is reported before anything is
  // sent.
  if (Status ok = CheckAPIURL(req.url); !ok) {
    return Wrapf(ok.error(), "Failed to create request: {}", ok.error().message());
  }
  req.body = ChatRequestBody(ep, ChatModel(ep, model), systemPrompt, userPrompt, jsonMode);
  req.headers.emplace_back("Content-Type", "application/json");
  // Without a key the header is left out altogether, since local servers often need none.
  if (!apiKey.empty()) req.headers.emplace_back("Authorization", "Bearer " + std::string(apiKey));

  // The whole exchange is bounded through the context, so a time-out reads like a cancellation
  // ("context deadline exceeded") whichever of the two limits came first.
  ContextPtr callCtx = Context::WithTimeout(ctx ? ctx : Context::Background(), ep.Timeout);
  auto response = HttpClient().Fetch(req, kMaxAnswerBytes, callCtx);
  if (!response.ok()) {
    return Wrapf(response.error(), "Failed to call API ({}): {}", req.url,
                 response.error().message());
  }
  // An HTTP error status is handled here rather than as a failed fetch: ParseChatAnswer gets it
  // with a rebuilt status line such as "401 Unauthorized" and words the error.
  const int status = response->head.status;
  return ParseChatAnswer(status, fmt::format("{} {}", status, HTTPStatusText(status)),
                         response->body);
}

}  // namespace vuzel::ai
