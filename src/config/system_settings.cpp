/*
 * Checks a change of the system settings, saves it and works out whether the process must restart.
 * PlanSystemSettings writes nothing; its plan, together with the password decision, goes to
 * SaveSystemSettings, which claims the restart, updates the store and ends the sessions in that
 * order. The SystemSettingsChange it returns tells the caller what changed, and RestartReasons
 * turns it into log lines. On success with restartNeeded set, the claim is still held for the
 * caller.
 */
#include "config/system_settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "config/bind_address.h"
#include "platform/tcp_probe.h"

namespace vuzel {

namespace {

// The user's host names in their stored form, blanks and repeats dropped; the first bad entry
// refuses the whole list.
Result<std::vector<std::string>> NormalizeAllowedHosts(const std::vector<std::string>& sent,
                                                       const HostNameNormalizer& normalize) {
  std::vector<std::string> kept;
  for (const std::string& raw : sent) {
    if (TrimSpace(raw).empty()) continue;
    auto name = normalize(raw);
    if (!name.ok()) return Error::Invalid(name.error().message());
    // Compared in stored form, so two spellings that normalise alike are kept once, at the place
    // of the first.
    if (std::find(kept.begin(), kept.end(), *name) == kept.end()) kept.push_back(*name);
  }
  return kept;
}

}  // namespace

Result<SystemSettingsPlan> PlanSystemSettings(const Config& current,
                                              const SystemSettingsRequest& req,
                                              const HostNameNormalizer& normalizeHost) {
  SystemSettingsPlan plan;
  // 0 passes as "unchanged"; 1023, 65536 and negative numbers are refused.
  if (req.port != 0 && (req.port < 1024 || req.port > 65535)) {
    return Error::Invalid("ポート番号は 1024〜65535 の範囲で指定してください");
  }
  plan.port = req.port;
  // A missing list leaves the stored names alone, while a list that is empty or all blanks sets an
  // empty one.
  if (req.allowedHosts) {
    auto kept = NormalizeAllowedHosts(*req.allowedHosts, normalizeHost);
    if (!kept.ok()) return kept.error();
    plan.allowedHosts = std::move(*kept);
  }
  auto currentNormalized = NormalizeBindAddress(current.BindAddress);
  if (!currentNormalized.ok()) {
    Logf("現在の待受アドレス設定が不正です: {}", currentNormalized.error().message());
    return Error("現在の待受アドレス設定が不正です");
  }
  plan.oldBind = *currentNormalized;
  // Without a new address both sides stay equal, so the save sees no bind change. Both are
  // normalised, so a mere difference in spelling is no change either.
  plan.newBind = plan.oldBind;
  if (req.bindAddress) {
    auto normalized = NormalizeBindAddress(*req.bindAddress);
    if (!normalized.ok()) return Error::Invalid(normalized.error().message());
    plan.newBind = *normalized;
  }
  plan.storedPassword = {current.PasswordHash, current.Password};
  return plan;
}

std::vector<std::string> SystemSettingsChange::RestartReasons() const {
  std::vector<std::string> lines;
  // This line can appear without a port change in the request: a run started on 9000 with 8080
  // saved logs 9000 → 8080 when only the password changes.
  if (newPortAnswered) {
    lines.push_back(
        fmt::format("ポート変更: {} → {}、プロセスを再起動します...", oldPort, restartPort));
  }
  if (bindChanged) {
    lines.push_back(fmt::format("待受アドレス変更: {} → {} ({})、プロセスを再起動します...",
                                oldBind, newBind,
                                IsLoopbackBind(newBind) ? "この端末のみ" : "LAN公開"));
  }
  if (passwordChanged) lines.push_back("パスワード変更、プロセスを再起動します...");
  return lines;
}

Result<SystemSettingsChange> SaveSystemSettings(ConfigStore& store, const Config& current,
                                                const SystemSettingsPlan& plan,
                                                const PasswordChange& password,
                                                sessionStore& sessions, RestartOnce& restart) {
  SystemSettingsChange change;
  change.oldPort = current.Port;
  change.oldBind = plan.oldBind;
  change.newBind = plan.newBind;
  change.passwordChanged = password.changed;
  const bool portChanged = plan.port >= 1 && plan.port != current.Port;
  change.bindChanged = plan.newBind != plan.oldBind;
  // Allowed host names are not part of this, so changing them alone needs no restart.
  change.restartNeeded = portChanged || change.bindChanged || change.passwordChanged;

  // One restart at a time: a second one would race the first for the address.
  if (change.restartNeeded && !restart.TryClaim()) {
    return Error::Conflict(std::string(kRestartUnderWayMessage));
  }
  // The port the restarted process will listen on: the saved one, not a -port of this run.
  change.restartPort = current.Port;
  const Status saved = store.Update(
      [&](Config& c, ConfigCopy) {
        c.BindAddress = plan.newBind;
        if (plan.port >= 1) c.Port = plan.port;
        if (password.changed) SetPasswordHash(c, password.newHash);
        if (plan.allowedHosts) c.AllowedHosts = *plan.allowedHosts;
      },
      [&](const Config& file) -> Status {
        if (!change.restartNeeded) return Ok();
        // Works on a copy, so the default port stands in for an unset one in the check without
        // being saved.
        Config after = file;
        if (after.Port <= 0) after.Port = kDefaultPort;
        change.restartPort = after.Port;
        auto target = after.ListenAddress();
        if (!target.ok()) return Error::Invalid(target.error().message());
        // This process still holds the address it listens on, so probing it would fail. A password
        // change that keeps the address therefore skips the probe.
        if (auto listening = current.ListenAddress(); listening.ok() && *target == *listening) {
          return Ok();
        }
        if (Status s = CheckListenable(*target); !s) {
          return Error::Invalid(fmt::format(
              "新しい待受アドレス {} で待ち受けできないため、設定を変更しませんでした: {}", *target,
              s.error().message()));
        }
        return Ok();
      });
  if (!saved) {
    // Without this the claim would stay taken and later saves that need a restart would be refused
    // with a conflict.
    if (change.restartNeeded) restart.Release();
    // Refusals of the new values go back with their own message; other failures are logged and
    // answered with a general one.
    if (saved.error().kind() == ErrorKind::kInvalid) return saved.error();
    Logf("システム設定の保存に失敗しました: {}", saved.error().message());
    return Error("設定の保存に失敗しました");
  }
  // Done only after the save, so a failed one leaves the users signed in.
  if (password.changed) sessions.clearAll();
  change.newPortAnswered = change.restartNeeded && change.restartPort != current.Port;
  return change;
}

}  // namespace vuzel
