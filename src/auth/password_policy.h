// The rules for changing the interface password from the settings page: who may change or remove
// it (the current password, checked under the login limiter), what a new one must be, and its
// hashing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/login_limiter.h"
#include "base/error.h"

namespace vuzel {

// The password as the configuration holds it: the hash text, or a plain password of an older
// configuration not yet migrated. Neither: no password is set.
struct StoredPassword {
  std::string hash;
  std::string plain;
  bool isSet() const { return !hash.empty() || !plain.empty(); }
};

// Whether `given` is the stored password (the hash when there is one, else the plain text).
bool MatchesStoredPassword(const StoredPassword& stored, std::string_view given);

// The refusal of a missing or wrong current password (kForbidden; the settings route answers it
// with 401).
inline constexpr std::string_view kWrongCurrentPasswordMessage =
    "現在のパスワードが正しくありません";

struct PasswordChangeRequest {
  std::optional<std::string> password;         // absent: unchanged; empty: remove the password
  std::optional<std::string> currentPassword;  // needed while a password is set
  std::string clientKey;                       // the login limiter's key of the client
};

struct PasswordChange {
  bool changed = false;  // the password is replaced (by newHash) or removed (newHash empty)
  std::string newHash;
  // Above zero: nothing was checked, the client is blocked by the login limiter this long.
  loginLimiter::Clock::duration retryAfter{};
};

using PasswordHasher = std::function<Result<std::string>(std::string_view)>;

// Decides a password change. While a password is set, changing or removing it needs the current
// one, checked under the login limiter (one check at a time per client, a failure counted, a
// success resetting the count), so that this route guesses no faster than the login. Sending the
// current password again as the new one changes nothing. Errors: kInvalid for a new password
// breaking ValidatePassword's rules, kForbidden with kWrongCurrentPasswordMessage, kInternal when
// hashing fails.
Result<PasswordChange> DecidePasswordChange(const StoredPassword& stored,
                                            const PasswordChangeRequest& req, loginLimiter& limiter,
                                            const PasswordHasher& hash = nullptr);

}  // namespace vuzel
