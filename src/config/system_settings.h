// The system section of the settings: port, bind address, allowed host names and the password.
// Checking what was sent against the running configuration, saving it with a check that the new
// address can be listened on, and what the change means for a restart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/password_policy.h"
#include "auth/session_store.h"
#include "base/error.h"
#include "config/config.h"
#include "config/config_store.h"
#include "platform/restart_once.h"

namespace vuzel {

// The values of a system-settings request as sent.
struct SystemSettingsRequest {
  int64_t port = 0;  // 0: unchanged
  std::optional<std::string> bindAddress;
  std::optional<std::vector<std::string>> allowedHosts;
};

// One entry of the allowed host names in its stored form, or why it is refused.
using HostNameNormalizer = std::function<Result<std::string>(std::string_view)>;

// The checked request against the running configuration.
struct SystemSettingsPlan {
  int64_t port = 0;                                      // 0: unchanged
  std::string oldBind;                                   // the running bind address, normalised
  std::string newBind;                                   // normalised
  std::optional<std::vector<std::string>> allowedHosts;  // normalised, blanks and repeats dropped
  StoredPassword storedPassword;
};

// Checks the request. Errors: kInvalid for a port outside 1024-65535, a refused host name or bind
// address; kInternal when the running bind address itself does not parse (logged).
Result<SystemSettingsPlan> PlanSystemSettings(const Config& current,
                                              const SystemSettingsRequest& req,
                                              const HostNameNormalizer& normalizeHost);

// What a saved change means.
struct SystemSettingsChange {
  int64_t oldPort = 0;
  int64_t restartPort = 0;  // the port the restarted process will listen on (the saved one)
  std::string oldBind;
  std::string newBind;
  bool bindChanged = false;
  bool passwordChanged = false;
  bool restartNeeded = false;
  // The new port is answered (also when only the password changed in a run started with -port:
  // the restarted process listens on the saved port, and the page must reconnect there).
  bool newPortAnswered = false;

  // The log lines of the restart that follows.
  std::vector<std::string> RestartReasons() const;
};

inline constexpr std::string_view kRestartUnderWayMessage =
    "再起動処理中です。完了してから再度保存してください";

// Saves the plan with the password decision. When the change needs a restart it takes `restart`'s
// claim first (kConflict while another restart is under way) and gives it back when the save
// fails; the caller runs the restart once it has answered. A new address is checked to be
// listenable before anything is written. A changed password ends every session. Errors: kInvalid
// for an address that cannot be listened on or that the configuration refuses, kConflict, and
// kInternal "設定の保存に失敗しました" for other save failures (logged).
Result<SystemSettingsChange> SaveSystemSettings(ConfigStore& store, const Config& current,
                                                const SystemSettingsPlan& plan,
                                                const PasswordChange& password,
                                                sessionStore& sessions, RestartOnce& restart);

}  // namespace vuzel
