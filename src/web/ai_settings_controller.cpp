/*
 * Serves the AI assistant's settings as JSON with stored keys masked, takes them back from a POST,
 * and tells whether a command resolves to a file on this machine. Routes binds each path to a
 * handler, and its method filter is what lets the handlers treat whatever is not a POST as a GET.
 * A read works from a config snapshot. A save decodes the whole body into a submission first and
 * only then enters config().Update, so a malformed body changes nothing. The Update callback is
 * told which config copy it holds, and the AI fields must come out equal in both.
 */
#include "web/ai_settings_controller.h"

#include <sys/stat.h>

#include <chrono>

#include "ai/profile_save.h"
#include "ai/profiles.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/record_fields.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/respond.h"
#include "platform/env_path.h"

namespace vuzel {

namespace {

// Shared limit for the bodies read here, in bytes: 1 << 20 is 1048576, or 1 MiB.
constexpr size_t kMaxAISettingsBody = 1 << 20;

int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Looser than a check for a plain file: whatever stat can reach passes unless it is a directory.
// An empty path or a failing stat counts as false.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

void AISettingsController::HandleSettingsAI(http::ResponseWriter& w, http::Request& r) {
  // The row lets only GET and POST through.
  if (r.method == "POST") return saveAISettings(w, r);

  const auto cfg = config().Snapshot();
  // A copy, because the loop below moves each profile into the masking call and the snapshot
  // itself must stay as it is.
  std::vector<AIProviderProfile> profiles = cfg->AIProviders;
  const bool hasLegacyKey = !cfg->OpenAIApiKey.empty();

  JsonWriter j;
  j.BeginObject().Key("ai_providers").BeginArray();
  for (AIProviderProfile& p : profiles) WriteJson(j, MaskedProfileForDisplay(std::move(p)));
  j.EndArray();
  j.Member("active_provider_id", cfg->ActiveProviderID);
  j.Member("is_ai_ready", IsAIReady(*config().Snapshot()));
  j.Key("available_clis");
  // With no tool found the member is null rather than an empty array, so a reader of this answer
  // has to accept both forms.
  if (auto clis = DetectInstalledCLIs(); clis.empty()) {
    j.Null();
  } else {
    j.StringArray(clis);
  }
  // The real key never goes into the answer: the mask stands in when one is stored, and the member
  // is absent otherwise. has_openai_key is written in both cases.
  if (hasLegacyKey) j.Member("openai_api_key", kAPIKeyMask);
  j.MemberIfSet("openai_model", cfg->OpenAIModel);
  j.Member("has_openai_key", hasLegacyKey);
  j.EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

void AISettingsController::HandleAICheckCLI(http::ResponseWriter& w, http::Request& r) {
  std::string command;
  if (r.method == "POST") {
    auto body = r.ReadAllBody(kMaxAISettingsBody);
    // A failed read is carried over as a failed parse, so one check covers an unreadable body, bad
    // JSON, a value that is not an object and a field of the wrong type.
    auto value = body.ok() ? json::Parse(*body) : Result<json::Value>(body.error());
    if (!value.ok() || !value->is_object() ||
        !json::ReadObject(*value, "check-cli", {{"command", json::Bind(command)}})) {
      return http::WriteText(w, 400, "Invalid JSON");
    }
  } else {
    command = r.Query("command");
  }
  command = std::string(TrimSpace(command));
  // An empty command skips the lookup. It then fails isRegularFile too, so the answer is exists
  // false with an empty path, not an error.
  std::string resolved = command.empty() ? std::string() : ResolveExecutable(command, {});
  const bool exists = isRegularFile(resolved);
  if (!exists) resolved.clear();
  JsonWriter j;
  j.BeginObject()
      .Member("command", command)
      .Member("exists", exists)
      .Member("resolved_path", resolved)
      .EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

void AISettingsController::saveAISettings(http::ResponseWriter& w, http::Request& r) {
  auto body = r.ReadAllBody(kMaxAISettingsBody);
  if (!body.ok()) return http::WriteText(w, 400, "Failed to read request body");

  ai::AISettingsSubmission s;
  auto value = json::Parse(*body);
  // From here one status runs through parsing, the object check and the field reading. Each step
  // runs only if the one before succeeded, so the 400 below reports the first failure.
  Status decoded = value.ok() ? Ok() : Status(value.error());
  if (decoded && !value->is_object()) decoded = json::TypeError(*value, "object");
  if (decoded) {
    decoded = json::ReadObject(*value, "AI settings",
                               {{"ai_providers", JsonFieldReader(s.AIProviders)},
                                {"active_provider_id", JsonFieldReader(s.ActiveProviderID)},
                                {"openai_api_key", JsonFieldReader(s.OpenAIApiKey)},
                                {"openai_model", JsonFieldReader(s.OpenAIModel)}});
  }
  if (!decoded) return http::WriteText(w, 400, "Invalid JSON: " + decoded.error().message());

  // One result for both copies: ids made from the clock must not differ between them.
  std::optional<Config> applied;
  const int64_t now = unixNanos();
  const Status saved = config().Update([&](Config& c, ConfigCopy copy) {
    // The running copy gets the real computation and leaves its result in `applied`. If the other
    // copy comes first there is nothing to take over yet, so it computes its own result from the
    // same `now`.
    if (copy == ConfigCopy::kRunning || !applied) {
      ai::ApplyAISettings(c, s, now);
      if (copy == ConfigCopy::kRunning) applied = c;
      return;
    }
    // Only the four AI fields are carried over. Assigning the whole of `applied` would also
    // overwrite the other settings of this copy with the running ones.
    c.AIProviders = applied->AIProviders;
    c.ActiveProviderID = applied->ActiveProviderID;
    c.OpenAIApiKey = applied->OpenAIApiKey;
    c.OpenAIModel = applied->OpenAIModel;
  });
  if (!saved) return http::WriteTextError(w, Error::Wrap("Failed to save config", saved.error()));
  w.Header().Set("Content-Type", std::string(http::kJsonType));
  w.WriteHeader(200);
  (void)w.Write(R"({"status": "ok"})");
}

std::vector<http::Route> AISettingsController::Routes() {
  return BindRows(this, {
                            {"/api/settings/ai", kGetOrPost, "Method not allowed",
                             &AISettingsController::HandleSettingsAI},
                            {"/api/ai/check-cli", kGetOrPost, "Method not allowed",
                             &AISettingsController::HandleAICheckCLI},
                        });
}

}  // namespace vuzel
