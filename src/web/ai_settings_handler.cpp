// The AI settings: reading the provider profiles with every stored key masked, saving them back
// without losing the keys the browser never saw, and checking whether a command exists.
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
#include "web/handler.h"

namespace vuzel {

namespace {

// Caps the body of a settings save and of a command check alike: 1 << 20 bytes, which is 1 MiB.
constexpr size_t kMaxAISettingsBody = 1 << 20;

// Nanoseconds since the epoch of the system clock, handed to ApplyAISettings as the time of a
// save.
int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Follows symbolic links, since it uses stat and not lstat: a link to a program passes, a link to
// a directory or to nothing does not.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// Sends a POST on to saveAISettings and answers a GET itself. Other methods get a 405 before the
// config is touched.
void Handler::HandleSettingsAI(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "POST") return saveAISettings(w, r);
  if (r.method != "GET") return http::WriteText(w, 405, "Method not allowed");

  const auto cfg = config().Snapshot();
  // Masking consumes the profiles it is given, so it works on this copy and leaves the shared
  // snapshot alone.
  std::vector<AIProviderProfile> profiles = cfg->AIProviders;
  const bool hasLegacyKey = !cfg->OpenAIApiKey.empty();

  JsonWriter j;
  j.BeginObject().Key("ai_providers").BeginArray();
  for (AIProviderProfile& p : profiles) WriteJson(j, MaskedProfileForDisplay(std::move(p)));
  j.EndArray();
  j.Member("active_provider_id", cfg->ActiveProviderID);
  j.Member("is_ai_ready", IsAIReady(*config_->Snapshot()));
  j.Key("available_clis");
  // DetectInstalledCLIs runs anew for each GET, so the list is as of this request. An empty list
  // is sent as null.
  if (auto clis = DetectInstalledCLIs(); clis.empty()) {
    j.Null();
  } else {
    j.StringArray(clis);
  }
  // Says that a key is stored without showing it. A browser that sends its form back may return
  // this mask as the key, so the mask must not be mistaken for a new key on saving.
  if (hasLegacyKey) j.Member("openai_api_key", kAPIKeyMask);
  j.MemberIfSet("openai_model", cfg->OpenAIModel);
  j.Member("has_openai_key", hasLegacyKey);
  j.EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

// Works in three stages: read the body, decode it into a submission, apply that to the config. The
// first two answer 400 and leave the config untouched, while a failed Update answers 500 with its
// reason.
void Handler::saveAISettings(http::ResponseWriter& w, http::Request& r) {
  auto body = r.ReadAllBody(kMaxAISettingsBody);
  if (!body.ok()) return http::WriteText(w, 400, "Failed to read request body");

  ai::AISettingsSubmission s;
  auto value = json::Parse(*body);
  Status decoded = value.ok() ? Ok() : Status(value.error());
  // Valid JSON such as [] or 3 parses well but has no members to read, so it is turned into a type
  // error before ReadObject sees it.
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
  // Read once, outside the callback, so that both calls work with the same time even if each of
  // them has to compute its own result.
  const int64_t now = unixNanos();
  const Status saved = config().Update([&](Config& c, ConfigCopy copy) {
    // True for the running copy, and for the other one as long as no result has been kept. Only
    // the running copy's result is kept, so the second branch is reached once that copy has been
    // done.
    if (copy == ConfigCopy::kRunning || !applied) {
      ai::ApplyAISettings(c, s, now);
      if (copy == ConfigCopy::kRunning) applied = c;
      return;
    }
    // Taken from the finished result instead of being applied again. A new field that
    // ApplyAISettings changes has to be added here as well, or the two copies drift apart.
    c.AIProviders = applied->AIProviders;
    c.ActiveProviderID = applied->ActiveProviderID;
    c.OpenAIApiKey = applied->OpenAIApiKey;
    c.OpenAIModel = applied->OpenAIModel;
  });
  if (!saved) return http::WriteText(w, 500, "Failed to save config: " + saved.error().message());
  w.Header().Set("Content-Type", std::string(http::kJsonType));
  w.WriteHeader(200);
  (void)w.Write(R"({"status": "ok"})");
}

// Takes the command from the JSON body of a POST or from the query of a GET, then treats both
// alike. An unknown command is a normal answer with status 200 and exists false.
void Handler::HandleAICheckCLI(http::ResponseWriter& w, http::Request& r) {
  std::string command;
  if (r.method == "POST") {
    auto body = r.ReadAllBody(kMaxAISettingsBody);
    // Turns a read error into the same kind of result as a parse error. `body` is dereferenced
    // only when the read succeeded.
    auto value = body.ok() ? json::Parse(*body) : Result<json::Value>(body.error());
    if (!value.ok() || !value->is_object() ||
        !json::ReadObject(*value, "check-cli", {{"command", json::Bind(command)}})) {
      return http::WriteText(w, 400, "Invalid JSON");
    }
  } else if (r.method == "GET") {
    command = r.Query("command");
  } else {
    return http::WriteText(w, 405, "Method not allowed");
  }
  command = std::string(TrimSpace(command));
  std::string resolved = command.empty() ? std::string() : ResolveExecutable(command, {});
  const bool exists = isRegularFile(resolved);
  // A path that turned out to be a directory or to be gone is dropped, so resolved_path is
  // non-empty only together with exists true.
  if (!exists) resolved.clear();
  JsonWriter j;
  j.BeginObject()
      .Member("command", command)
      .Member("exists", exists)
      .Member("resolved_path", resolved)
      .EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

}  // namespace vuzel
