#include "web/ai_controller.h"

#include <chrono>

#include <fmt/format.h>

#include "ai/command_response.h"
#include "ai/error_advice.h"
#include "ai/guide.h"
#include "ai/key_scope.h"
#include "ai/model_list.h"
#include "ai/profiles.h"
#include "ai/prompts.h"
#include "ai/provider.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"

namespace vuzel {

namespace {

constexpr size_t kMaxAIRequestBody = 1 << 20;
constexpr auto kTestTimeout = std::chrono::seconds(45);

// The body as one JSON object read into `fields`; the error carries the decoder's message.
Status readAIBody(http::Request& r, const std::vector<json::Field>& fields) {
  auto body = r.ReadAllBody(kMaxAIRequestBody);
  if (!body.ok()) return body.error();
  auto value = json::Parse(*body);
  if (!value.ok()) return value.error();
  if (!value->is_object()) return json::TypeError(*value, "object");
  return json::ReadObject(*value, "AI request", fields);
}

void writeTokenCounts(JsonWriter& j, const ai::TokenUsage& u) {
  j.MemberIfSet("input_tokens", u.PromptTokens);
  j.MemberIfSet("output_tokens", u.CompletionTokens);
  j.MemberIfSet("total_tokens", u.TotalTokens);
}

void writeProfileNames(JsonWriter& j, const AIProviderProfile& p) {
  j.MemberIfSet("provider", p.Name);
  j.MemberIfSet("profile_id", p.ID);
}

}  // namespace

void AIController::HandleAIGenerateCommand(http::ResponseWriter& w, http::Request& r) {
  std::string prompt, type, profileID;
  if (!readAIBody(r, {{"prompt", json::Bind(prompt)},
                      {"type", json::Bind(type)},
                      {"profile_id", json::Bind(profileID)}})) {
    return http::WriteText(w, 400, "Invalid JSON");
  }
  if (TrimSpace(prompt).empty()) return http::WriteText(w, 400, "Prompt is required");
  auto profile = readyAIProfile(profileID);
  if (!profile.ok()) return http::WriteTextError(w, profile.error());

  const ai::Prompt call{std::string(ai::CommandSystemPrompt(ai::IsFolderActionType(type))), prompt,
                        true};
  auto answer = ai::CallProvider(r.Context(), *profile, call);
  if (!answer.ok()) return http::WriteTextError(w, answer.error());

  const ai::CommandAnswer parsed = ai::parseCommandResponse(answer->Text);
  JsonWriter j;
  j.BeginObject().Member("command", parsed.command);
  j.MemberIfSet("note", parsed.note);
  writeProfileNames(j, *profile);
  writeTokenCounts(j, answer->Usage);
  j.EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

void AIController::HandleAIHelpdesk(http::ResponseWriter& w, http::Request& r) {
  std::string question, query, profileID, provider;
  if (!readAIBody(r, {{"question", json::Bind(question)},
                      {"query", json::Bind(query)},
                      {"profile_id", json::Bind(profileID)},
                      {"provider", json::Bind(provider)}})) {
    return http::WriteText(w, 400, "Invalid JSON");
  }
  std::string asked(TrimSpace(question));
  if (asked.empty()) asked = std::string(TrimSpace(query));
  if (asked.empty()) return http::WriteText(w, 400, "Question is required");
  auto profile = readyAIProfile(!profileID.empty() ? profileID : provider);
  if (!profile.ok()) return http::WriteTextError(w, profile.error());

  const ai::Prompt call{ai::HelpdeskSystemPrompt(ai::BuildManual(ai::GuideFiles())), asked, false};
  auto answer = ai::CallProvider(r.Context(), *profile, call);
  if (!answer.ok()) return http::WriteTextError(w, answer.error());

  JsonWriter j;
  j.BeginObject().Member("answer", answer->Text);
  writeProfileNames(j, *profile);
  writeTokenCounts(j, answer->Usage);
  j.EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

void AIController::HandleAIModels(http::ResponseWriter& w, http::Request& r) {
  // The legacy key is OpenAI's.
  ai::SavedKey saved{config().Snapshot()->OpenAIApiKey, "openai", ""};
  std::string baseURL, type, typedKey;
  if (r.method == "POST") {
    std::string reqBase, reqProfile, reqType;
    if (!readAIBody(r, {{"openai_api_key", json::Bind(typedKey)},
                        {"base_url", json::Bind(reqBase)},
                        {"profile_id", json::Bind(reqProfile)},
                        {"type", json::Bind(reqType)}})) {
      return http::WriteText(w, 400, "Invalid JSON");
    }
    if (!reqProfile.empty()) {
      if (auto stored = AIProfileByID(*config().Snapshot(), reqProfile)) {
        saved = {stored->APIKey, stored->Type, stored->BaseURL};
        baseURL = stored->BaseURL;
        type = stored->Type;
      }
    }
    if (!reqType.empty()) type = reqType;
    if (!reqBase.empty()) baseURL = reqBase;
  }
  const ai::KeyChoice key = ai::ChooseAPIKey(typedKey, saved, type, baseURL);
  const auto failed = [&](int status, const std::string& message) {
    if (!key.Withheld) return http::WriteText(w, status, message);
    http::WriteText(w, status, fmt::format("{} ({})", message, ai::kWithheldKeyNote));
  };
  const ai::ModelEndpoint ep = ai::ResolveModelEndpoint(type, baseURL, key.Key);
  if (!ep.MissingKey.empty()) return failed(400, ep.MissingKey);
  const ai::ModelListAnswer listed = ai::FetchModels(ep);
  if (!listed.Error.empty()) return failed(listed.Status, listed.Error);

  JsonWriter j;
  j.BeginObject().Key("models");
  if (listed.Models.empty()) {
    j.Null();
  } else {
    j.StringArray(listed.Models);
  }
  j.EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

void AIController::HandleAITest(http::ResponseWriter& w, http::Request& r) {
  std::string profileID;
  AIProviderProfile form;
  const Status decoded = readAIBody(r, {{"profile_id", json::Bind(profileID)},
                                        {"type", json::Bind(form.Type)},
                                        {"cli_path", json::Bind(form.CLIPath)},
                                        {"cli_model", json::Bind(form.CLIModel)},
                                        {"api_key", json::Bind(form.APIKey)},
                                        {"base_url", json::Bind(form.BaseURL)},
                                        {"model", json::Bind(form.Model)},
                                        {"custom_command", json::Bind(form.CustomCommand)}});
  if (!decoded) return http::WriteText(w, 400, "Invalid JSON: " + decoded.error().message());
  // The form shows only the mask; the key it stands for stays on the server, and goes out only
  // to the URL it was saved with.
  ai::SavedKey saved;
  if (!profileID.empty()) {
    if (auto stored = AIProfileByID(*config().Snapshot(), profileID)) {
      saved = {stored->APIKey, stored->Type, stored->BaseURL};
    }
  }
  const ai::KeyChoice key = ai::ChooseAPIKey(form.APIKey, saved, form.Type, form.BaseURL);
  form.APIKey = key.Key;

  const auto started = std::chrono::steady_clock::now();
  ContextPtr ctx = Context::WithTimeout(r.Context(), kTestTimeout);
  auto answer = ai::CallProvider(ctx, form, {"", std::string(ai::kTestQuestion), false});
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();

  JsonWriter j;
  j.BeginObject().Member("success", answer.ok());
  if (answer.ok()) {
    if (auto text = TrimSpace(answer->Text); !text.empty()) j.Member("response", text);
    j.Member("duration_ms", static_cast<int64_t>(elapsed));
  } else {
    j.Member("duration_ms", static_cast<int64_t>(elapsed));
    const std::string& message = answer.error().message();
    j.MemberIfSet("error", message);
    std::string advice = ai::generateAIErrorAdvice(form.Type, message);
    if (key.Withheld && ai::SpeaksChatAPI(form.Type)) advice += ai::kWithheldKeyAdvice;
    j.MemberIfSet("advice", advice);
  }
  j.EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

void AIController::HandleAIGuide(http::ResponseWriter& w, http::Request& r) {
  if (r.HasQuery("page")) {
    const std::string_view page = ai::GuidePage(r.Query("page"));
    if (page.empty()) return http::WriteText(w, 404, "Guide page not found");
    w.Header().Set("Content-Type", "text/markdown; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(200);
    (void)w.Write(page);
    return;
  }
  JsonWriter j;
  j.BeginObject().Key("pages").BeginArray();
  for (const ai::GuideFile& f : ai::GuideFiles()) {
    if (ai::GuidePage(f.name).empty()) continue;
    j.BeginObject().Member("name", f.name).Member("title", ai::GuideTitle(f)).EndObject();
  }
  j.EndArray().EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

Result<AIProviderProfile> AIController::readyAIProfile(const std::string& id) const {
  std::optional<AIProviderProfile> profile;
  if (!id.empty()) {
    profile = AIProfileByID(*config().Snapshot(), id);
    if (!profile) {
      return Error::Invalid(fmt::format("指定されたAIプロバイダ(ID: {})が見つかりません。", id));
    }
  } else {
    profile = ActiveAIProfile(*config().Snapshot());
  }
  if (!profile) {
    return Error::Invalid(
        "AI プロバイダが設定されていません。「⚙️ 設定」＞「🤖 "
        "AI設定」からプロバイダを設定して"
        "ください。");
  }
  if (!profile->IsReady) {
    return Error::Invalid(fmt::format(
        "AI プロバイダ「{}」の設定が完了していないか、CLIツールが見つかりません。"
        "「⚙️ 設定」＞「🤖 AI設定」から設定を確認してください。",
        profile->Name));
  }
  return std::move(*profile);
}

std::vector<http::Route> AIController::Routes() {
  return BindRows(
      this,
      {
          {"/api/ai/generate", kPostOnly, "Method not allowed",
           &AIController::HandleAIGenerateCommand},
          {"/api/ai/helpdesk", kPostOnly, "Method not allowed", &AIController::HandleAIHelpdesk},
          {"/api/ai/models", kGetOrPost, "Method not allowed", &AIController::HandleAIModels},
          {"/api/ai/test", kPostOnly, "Method not allowed", &AIController::HandleAITest},
          {"/api/ai/guide", kGetOnly, "Method not allowed", &AIController::HandleAIGuide},
      });
}

}  // namespace vuzel
