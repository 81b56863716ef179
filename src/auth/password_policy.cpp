/*
 * Decides a change of the interface password and hands the result back as a PasswordChange,
 * storing nothing itself. While a password is set, the client first takes a turn at the login
 * limiter, then the current password is compared; a refusal for it is recorded as a failure, a
 * completed decision with the right one resets the count. With no password set the limiter is left
 * alone.
 */
#include "auth/password_policy.h"

#include "auth/password.h"
#include "base/log.h"

namespace vuzel {

namespace {

// Holds the client's turn of the login limiter for one password check, released on every way out.
class PasswordCheckTurn {
 public:
  PasswordCheckTurn(loginLimiter& limiter, std::string key)
      : limiter_(limiter), key_(std::move(key)) {}
  // Runs after the return value is made, so the turn is still held while recordFailure or reset is
  // called.
  ~PasswordCheckTurn() { limiter_.endCheck(key_); }
  PasswordCheckTurn(const PasswordCheckTurn&) = delete;
  PasswordCheckTurn& operator=(const PasswordCheckTurn&) = delete;

 private:
  loginLimiter& limiter_;
  std::string key_;
};

Error wrongCurrentPassword() { return Error::Forbidden(std::string(kWrongCurrentPasswordMessage)); }

}  // namespace

bool MatchesStoredPassword(const StoredPassword& stored, std::string_view given) {
  // A hash takes precedence: a plain password stored beside it is ignored. With neither set, even
  // an empty `given` does not match.
  if (!stored.hash.empty()) return VerifyPassword(stored.hash, given);
  return !stored.plain.empty() && ConstantTimeEquals(stored.plain, given);
}

Result<PasswordChange> DecidePasswordChange(const StoredPassword& stored,
                                            const PasswordChangeRequest& req, loginLimiter& limiter,
                                            const PasswordHasher& hash) {
  PasswordChange change;
  if (!req.password) return change;
  const bool hasPassword = stored.isSet();
  const std::string& key = req.clientKey;
  std::optional<PasswordCheckTurn> turn;
  bool currentConfirmed = !hasPassword;
  if (hasPassword) {
    // A blocked client returns before `turn` is filled, so endCheck is not called for a check that
    // never began.
    if (auto wait = limiter.beginCheck(key, loginLimiter::Clock::now()); wait > wait.zero()) {
      change.retryAfter = wait;
      return change;
    }
    turn.emplace(limiter, key);
    // A missing current password counts as a wrong one.
    currentConfirmed = req.currentPassword && MatchesStoredPassword(stored, *req.currentPassword);
  }
  const std::string& password = *req.password;
  if (!password.empty()) {
    if (hasPassword && MatchesStoredPassword(stored, password)) {
      // The current password again: nothing changes, and it proved nothing either way.
      if (turn && currentConfirmed) limiter.reset(key);
      return change;
    }
    if (Status s = ValidatePassword(password); !s) return Error::Invalid(s.error().message());
    if (!currentConfirmed) {
      limiter.recordFailure(key, loginLimiter::Clock::now());
      return wrongCurrentPassword();
    }
    auto hashed = hash ? hash(password) : HashPassword(password);
    if (!hashed.ok()) {
      Logf("パスワードのハッシュ化に失敗しました: {}", hashed.error().message());
      return Error("パスワードの保存に失敗しました");
    }
    change.changed = true;
    change.newHash = std::move(*hashed);
  } else {
    if (!currentConfirmed) {
      limiter.recordFailure(key, loginLimiter::Clock::now());
      return wrongCurrentPassword();
    }
    // Removing a password that was never set is reported as no change.
    change.changed = hasPassword;
  }
  if (turn && currentConfirmed) limiter.reset(key);
  return change;
}

}  // namespace vuzel
