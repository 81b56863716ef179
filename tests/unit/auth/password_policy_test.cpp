/*
 * Checks the decision on setting, changing or removing the password. DecidePasswordChange applies
 * the length rules first, then demands the current password if one is stored, and sends that check
 * through the same limiter as logins. Its result has three outcomes: an error, a decision with or
 * without a change, or a successful result whose retryAfter says the client is blocked. The hash
 * function can be passed in, which lets most tests use a cheap one.
 */
#include "auth/password_policy.h"

#include <gtest/gtest.h>

#include "auth/password.h"

namespace vuzel {
namespace {

// A cheap stand-in for PBKDF2, so the table runs fast.
Result<std::string> fakeHash(std::string_view p) { return "h:" + std::string(p); }

// The defaults describe a request that succeeds and changes nothing, so rows for such requests can
// leave this part empty. The kind and message matter only when ok is false.
struct Want {
  bool ok = true;
  bool changed = false;
  std::string newHash;
  ErrorKind kind = ErrorKind::kInternal;
  std::string message;
};

// An absent password means no change was asked for, while an empty one asks for removal. Sending
// the stored password again changes nothing and needs no current one. "rules before the current
// check" sends two bad values and must get the error about the new password.
TEST(PasswordPolicy, RulesTable) {
  const StoredPassword none{};
  const StoredPassword plain{"", "oldpassword"};
  using Opt = std::optional<std::string>;
  const std::string wrong(kWrongCurrentPasswordMessage);
  struct Case {
    const char* name;
    StoredPassword stored;
    Opt password, current;
    Want want;
  } cases[] = {
      {"nothing sent", plain, std::nullopt, std::nullopt, {}},
      {"first password", none, "longenough1", std::nullopt, {true, true, "h:longenough1"}},
      {"first password too short",
       none,
       "short",
       std::nullopt,
       {false, false, "", ErrorKind::kInvalid, ""}},
      {"removing none", none, "", std::nullopt, {}},
      {"change without current",
       plain,
       "newpassword1",
       std::nullopt,
       {false, false, "", ErrorKind::kForbidden, wrong}},
      {"change with wrong current",
       plain,
       "newpassword1",
       "guess",
       {false, false, "", ErrorKind::kForbidden, wrong}},
      {"change with current", plain, "newpassword1", "oldpassword", {true, true, "h:newpassword1"}},
      {"same password again", plain, "oldpassword", std::nullopt, {}},
      {"rules before the current check",
       plain,
       "short",
       "guess",
       {false, false, "", ErrorKind::kInvalid, ""}},
      {"too long",
       none,
       std::string(kPasswordMaxBytes + 1, 'a'),
       std::nullopt,
       {false, false, "", ErrorKind::kInvalid, ""}},
      {"removal with current", plain, "", "oldpassword", {true, true, ""}},
      {"removal with wrong current",
       plain,
       "",
       "guess",
       {false, false, "", ErrorKind::kForbidden, wrong}},
      {"removal without current",
       plain,
       "",
       std::nullopt,
       {false, false, "", ErrorKind::kForbidden, wrong}},
  };
  for (const auto& c : cases) {
    // A fresh limiter for each row keeps failed guesses from adding up to a block across the
    // table.
    loginLimiter limiter;
    Result<PasswordChange> got =
        DecidePasswordChange(c.stored, {c.password, c.current, "client"}, limiter, fakeHash);
    ASSERT_EQ(got.ok(), c.want.ok) << c.name;
    if (!got.ok()) {
      EXPECT_EQ(got.error().kind(), c.want.kind) << c.name;
      // An empty message in a row means that only the error kind is checked.
      if (!c.want.message.empty()) {
        EXPECT_EQ(got.error().message(), c.want.message) << c.name;
      }
      continue;
    }
    EXPECT_EQ(got->changed, c.want.changed) << c.name;
    EXPECT_EQ(got->newHash, c.want.newHash) << c.name;
    EXPECT_EQ(got->retryAfter.count(), 0) << c.name;
  }
}

// The cause, "no randomness", is replaced by a general message for the user.
TEST(PasswordPolicy, HashingFailureIsInternal) {
  loginLimiter limiter;
  auto got = DecidePasswordChange(
      {}, {"longenough1", std::nullopt, "c"}, limiter,
      [](std::string_view) -> Result<std::string> { return Error("no randomness"); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(got.error().message(), "パスワードの保存に失敗しました");
}

TEST(PasswordPolicy, StoredHashIsVerifiedAndRealHashing) {
  Result<std::string> stored = HashPassword("oldpassword");
  ASSERT_TRUE(stored.ok());
  // When a hash is present it alone counts, and the plain text next to it is ignored.
  const StoredPassword hashed{*stored, "ignored-plain"};
  EXPECT_TRUE(MatchesStoredPassword(hashed, "oldpassword"));
  EXPECT_FALSE(MatchesStoredPassword(hashed, "ignored-plain"));
  // With nothing stored, not even an empty password matches.
  EXPECT_FALSE(MatchesStoredPassword({}, ""));

  loginLimiter limiter;
  // Without a fourth argument the real hashing is used, so the new hash has to pass
  // VerifyPassword.
  auto got = DecidePasswordChange(hashed, {"newpassword1", "oldpassword", "c"}, limiter);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->changed);
  EXPECT_TRUE(VerifyPassword(got->newHash, "newpassword1"));
}

// Wrong current passwords count as failed logins of the client: after five the client is blocked
// and nothing is checked; a right one resets the count.
TEST(PasswordPolicy, CurrentPasswordGuessesGoThroughTheLoginLimiter) {
  const StoredPassword plain{"", "oldpassword"};
  loginLimiter limiter;
  auto attempt = [&](const char* current) {
    return DecidePasswordChange(plain, {"newpassword1", current, "client"}, limiter, fakeHash);
  };
  // Four failures stay just below the limit of five.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(attempt("guess").error().kind(), ErrorKind::kForbidden);
  ASSERT_TRUE(attempt("oldpassword").ok());  // resets the count
  // Without the reset the first guess here would be the fifth failure, and the second would come
  // back as a successful result with a wait, failing the assertion.
  for (int i = 0; i < 5; ++i) {
    auto got = attempt("guess");
    ASSERT_FALSE(got.ok()) << i;
  }
  // The password is right, but the block is looked at first: the call succeeds, changes nothing
  // and reports the remaining wait.
  auto blocked = attempt("oldpassword");
  ASSERT_TRUE(blocked.ok());
  EXPECT_FALSE(blocked->changed);
  EXPECT_GT(blocked->retryAfter.count(), 0);
  // The block is the client's own.
  auto other =
      DecidePasswordChange(plain, {"newpassword1", "oldpassword", "other"}, limiter, fakeHash);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->changed);
}

}  // namespace
}  // namespace vuzel
