/*
 * Follows a chat request through its pure steps without any network traffic: the provider type and
 * base URL become an endpoint, the endpoint decides the model, the timeout and the optional body
 * fields, and the reply is turned into text or an error. The endpoint is the shared piece, since
 * both ChatModel and ChatRequestBody read it. One test calls invokeOpenAI itself, with a URL that
 * stops it before sending.
 */
#include "ai/openai_client.h"

#include <gtest/gtest.h>

namespace vuzel::ai {
namespace {

// A host under deepseek.com makes the endpoint a DeepSeek one even for type openai_compat, which
// changes the default model and brings the timeout back from 300 to 90. An empty type acts like
// openai.
TEST(ResolveChatEndpoint, ProviderDefaultsAndTimeouts) {
  struct Case {
    const char* type;
    const char* base;
    const char* wantBase;
    const char* wantModel;
    int timeout;
    bool deepseek;
  } cases[] = {
      {"deepseek", "", "https://api.deepseek.com", "deepseek-flash", 90, true},
      {"openai", "", "https://api.openai.com/v1", "gpt-4o-mini", 90, false},
      {"", "", "https://api.openai.com/v1", "gpt-4o-mini", 90, false},
      {"openai_compat", "http://127.0.0.1:1234/v1/", "http://127.0.0.1:1234/v1/", "default", 300,
       false},
      {"openai_compat", "https://proxy.deepseek.com/x", "https://proxy.deepseek.com/x",
       "deepseek-flash", 90, true},
  };
  for (const Case& c : cases) {
    const ChatEndpoint ep = ResolveChatEndpoint(c.type, c.base);
    // The base URL is kept as given, trailing slash included; JoinAPIURL removes it later.
    EXPECT_EQ(ep.BaseURL, c.wantBase) << c.type;
    EXPECT_EQ(ChatModel(ep, ""), c.wantModel) << c.type;
    // A model the user has chosen wins over the default of each provider.
    EXPECT_EQ(ChatModel(ep, "mine"), "mine");
    EXPECT_EQ(ep.Timeout.count(), c.timeout) << c.type << c.base;
    EXPECT_EQ(ep.DeepSeek, c.deepseek) << c.type << c.base;
  }
}

TEST(JoinAPIURL, DropsEveryTrailingSlash) {
  EXPECT_EQ(JoinAPIURL("http://h/v1///", "/models"), "http://h/v1/models");
  EXPECT_EQ(JoinAPIURL("http://h", "/chat/completions"), "http://h/chat/completions");
}

TEST(CheckAPIURL, OnlyAbsoluteWebURLsWithAHost) {
  for (const char* ok : {"http://127.0.0.1:1234/v1/models", "HTTPS://api.example/v1"}) {
    EXPECT_TRUE(CheckAPIURL(ok)) << ok;
  }
  for (const char* bad : {"localhost:1234/v1", "file:///etc/passwd", "http:///v1", "://x", "/v1"}) {
    EXPECT_FALSE(CheckAPIURL(bad)) << bad;
  }
}

// The null first argument is never needed, because the ftp scheme is rejected while the request is
// still being created.
TEST(InvokeOpenAI, AnUnusableBaseURLFailsBeforeSending) {
  auto got = invokeOpenAI(nullptr, "", "q", "", false, "", "ftp://host/v1", "openai_compat");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Failed to create request: unsupported protocol scheme \"ftp\"");
}

TEST(ChatRequestBody, SwitchesOnlyWhereTheEndpointKnowsThem) {
  const std::string messages =
      R"({"messages":[{"content":"","role":"system"},{"content":"\u003cq\u003e","role":"user"}],)";
  struct Case {
    const char* type;
    const char* base;
    bool json;
    std::string want;
  } cases[] = {
      {"openai_compat", "http://127.0.0.1/v1", true,
       messages + R"("model":"m"})"
                  "\n"},
      {"openai", "", true,
       messages + R"("model":"m","response_format":{"type":"json_object"}})"
                  "\n"},
      {"openai", "", false,
       messages + R"("model":"m"})"
                  "\n"},
      {"deepseek", "", false,
       messages + R"("model":"m","thinking":{"type":"disabled"}})"
                  "\n"},
      {"deepseek", "", true,
       messages +
           R"("model":"m","response_format":{"type":"json_object"},"thinking":{"type":"disabled"}})"
           "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChatRequestBody(ResolveChatEndpoint(c.type, c.base), "m", "", "<q>", c.json), c.want)
        << c.type << c.json;
  }
}

// Blank, null or empty-list content gives way to reasoning_content, while content of a wrong type
// is an error even when reasoning is there. An empty string is a valid empty answer; null or
// missing content without reasoning is not. Think blocks are removed and the text trimmed, so
// "<think>x</think> hi " gives "hi".
TEST(ParseChatAnswer, ContentReasoningUsageAndErrors) {
  struct Case {
    int status;
    const char* body;
    const char* text;   // nullptr: an error is expected
    const char* error;  // its message, or its beginning
    int64_t total;
  } cases[] = {
      {200,
       R"({"choices":[{"message":{"content":"<think>x</think> hi "}}],"usage":{"total_tokens":7}})",
       "hi", "", 7},
      {200, R"({"choices":[{"message":{"content":" ","reasoning_content":"R"}}]})", "R", "", 0},
      {200, R"({"choices":[{"message":{"content":""}}]})", "", "", 0},
      {200, R"({"choices":[]})", nullptr, "No response from AI", 0},
      // Lists of parts carry their text in the "text" parts.
      {200,
       R"({"choices":[{"message":{"content":[{"type":"thinking","thinking":"x"},)"
       R"({"type":"text","text":"<think>y</think>1+1="},{"type":"text","text":"2"}]}}]})",
       "1+1=2", "", 0},
      {200, R"({"choices":[{"message":{"content":[],"reasoning_content":"R"}}]})", "R", "", 0},
      {200, R"({"choices":[{"message":{"content":null,"reasoning_content":"R"}}]})", "R", "", 0},
      // Content that holds no text is no answer.
      {200, R"({"choices":[{"message":{"content":null}}]})", nullptr,
       "AI response has no text: its content is missing or null", 0},
      {200, R"({"choices":[{"message":{"role":"assistant"}}]})", nullptr,
       "AI response has no text: its content is missing or null", 0},
      {200, R"({"choices":[{"message":{"content":null,"refusal":"I can't help with that."}}]})",
       nullptr, "AI refused to answer: I can't help with that.", 0},
      {200, R"({"choices":[{"message":{"content":[{"type":"image_url"},{"text":"untyped"}]}}]})",
       nullptr, "AI response has no text: its content holds no text part", 0},
      {200, R"({"choices":[{"message":{"content":[{"type":"text","text":7}]}}]})", nullptr,
       "AI response has no text: its content holds no text part", 0},
      {200, R"({"choices":[{"message":{"content":42}}]})", nullptr,
       "Failed to parse API response: content: expected text, got number", 0},
      {200, R"({"choices":[{"message":{"content":{"text":"2"},"reasoning_content":"R"}}]})",
       nullptr, "Failed to parse API response: content: expected text, got object", 0},
      {200, R"({"choices":[{"message":{"content":true}}]})", nullptr,
       "Failed to parse API response: content: expected text, got bool", 0},
      {200, R"({"choices":[{"index":0}]})", nullptr,
       "Failed to parse API response: message: expected an object, got nothing", 0},
      {200, R"({"choices":[{"message":"2"}]})", nullptr,
       "Failed to parse API response: message: expected an object, got string", 0},
      {200, R"({"id":"x"})", nullptr, "No response from AI", 0},
      {200, "not json", nullptr, "Failed to parse API response: ", 0},
      {401, R"({"error":{"message":"bad key","type":"auth"}})", nullptr, "API Error: bad key", 0},
      {502, "<html>oops</html>", nullptr, "API Error (502 Bad Gateway): <html>oops</html>", 0},
      {500, R"({"error":{"message":""}})", nullptr,
       R"(API Error (502 Bad Gateway): {"error":{"message":""}})", 0},
  };
  for (const Case& c : cases) {
    // Each status other than 200 is paired with the same "502 Bad Gateway" text, which is why the
    // 500 row expects 502 in its message. That text and the raw body appear only when the body
    // offers no error message of its own; the 401 row does and shows just "bad key".
    auto got = ParseChatAnswer(c.status, c.status == 200 ? "200 OK" : "502 Bad Gateway", c.body);
    if (c.text != nullptr) {
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().message();
      EXPECT_EQ(got->Text, c.text);
      EXPECT_EQ(got->Usage.TotalTokens, c.total);
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      // Comparing the beginning only lets the JSON parser's own wording follow "Failed to parse
      // API response: " without being fixed here.
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
  }
}

}  // namespace
}  // namespace vuzel::ai
