/*
 * Checks the configured password, opens and ends sessions by cookie and serves the login page. A
 * login asks the limiter twice: a block is refused before the body is read, and beginCheck asks
 * again just before the comparison. A failure is recorded while the check is still marked. A
 * success resets the client in the limiter, passes the tokens the request carried to rotate and
 * sets the new token as cookies.
 */
#include "web/login_controller.h"

#include <mutex>

#include <openssl/crypto.h>

#include "auth/login_limiter.h"
#include "auth/password.h"
#include "auth/session_store.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "http/mux.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"
#include "web/auth.h"
#include "web/static_dir.h"
#include "web/template_data.h"

namespace vuzel {

namespace {

constexpr size_t kLoginBodyLimit = 65536;
void WriteStatusOK(http::ResponseWriter& w) {
  JsonWriter j;
  j.BeginObject().Member("status", "ok").EndObject();
  http::WriteJSON(w, 200, std::move(j).Finish());
}

// Ends the limiter's mark of a running password check on every way out.
class CheckMark {
 public:
  CheckMark(loginLimiter& limiter, const std::string& key) : limiter_(limiter), key_(key) {}
  ~CheckMark() { limiter_.endCheck(key_); }
  CheckMark(const CheckMark&) = delete;
  CheckMark& operator=(const CheckMark&) = delete;

 private:
  loginLimiter& limiter_;
  // A reference, so the key must outlive the mark, as the local key in HandleLogin does.
  const std::string& key_;
};

}  // namespace

void LoginController::HandleLoginPage(http::ResponseWriter& w, http::Request& r) {
  // Without a password there is nothing to log in to, and with a valid session it is already done;
  // both go to the index.
  if (!config().Snapshot()->HasPassword() || hasValidSessionCookie(*ctx().sessions(), r)) {
    http::Redirect(w, r, "/", 302);
    return;
  }
  TemplateData data;
  data.SetText("Version", ctx().version());
  data.SetBool("IsDev", std::string_view(VUZEL_BUILD_ENV) != "prod");
  auto page = RenderTemplateFile(GetStaticDir() + "/login.html", data);
  if (!page.ok()) {
    http::WriteText(w, 500, "Failed to load login page: " + page.error().message());
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(*page);
}

void LoginController::HandleLogin(http::ResponseWriter& w, http::Request& r) {
  w.Header().Set("Cache-Control", "no-store");

  // The block is checked before the body is read: a blocked client costs no key derivation.
  std::shared_ptr<loginLimiter> limiter = ctx().getLoginLimiter();
  const std::string key = loginClientKey(r.remote_addr);
  if (auto wait = limiter->retryAfter(key, loginLimiter::Clock::now()); wait > wait.zero()) {
    writeLoginRateLimited(w, wait);
    return;
  }

  std::string password;
  {
    auto body = r.ReadAllBody(kLoginBodyLimit);
    Status read = body.ok() ? Ok() : Status(body.error());
    if (read) {
      auto value = json::Parse(*body);
      read = value.ok()
                 ? json::ReadObject(*value, "loginRequest", {{"password", json::Bind(password)}})
                 : Status(value.error());
    }
    // A body that cannot be read, parsed or bound gets the same 400, and none of these counts as a
    // failed login.
    if (!read) {
      http::WriteJSONError(w, 400, "不正なリクエストです");
      return;
    }
  }

  // Kept in a local because the two references below point into this snapshot and are used until
  // the check is over.
  const auto cfg = config().Snapshot();
  const std::string& plain = cfg->Password;
  const std::string& hash = cfg->PasswordHash;
  if (plain.empty() && hash.empty()) {
    http::WriteJSONError(w, 400, "パスワード保護は無効です");
    return;
  }

  // Queues behind a check of the same client that still runs (a double-submitted form); only a
  // block, also one that those earlier checks ended in, is refused.
  if (auto wait = limiter->beginCheck(key, loginLimiter::Clock::now()); wait > wait.zero()) {
    writeLoginRateLimited(w, wait);
    return;
  }
  bool ok;
  {
    // Made only once beginCheck has let the client in, so a refused client ends no mark. The block
    // closes it before any answer is written.
    CheckMark mark(*limiter, key);
    // The hash decides when both are stored; the plain password counts only without one.
    if (!hash.empty()) {
      ok = VerifyPassword(hash, password);
    } else {
      // CRYPTO_memcmp takes the same time wherever the bytes differ. It needs equal lengths, so
      // the size test comes first and keeps it from reading past the shorter text.
      ok = plain.size() == password.size() &&
           CRYPTO_memcmp(plain.data(), password.data(), plain.size()) == 0;
    }
    // Recorded before the mark ends, so the next check of this client sees the new count.
    if (!ok) limiter->recordFailure(key, loginLimiter::Clock::now());
  }
  if (!ok) {
    http::WriteJSONError(w, 401, "パスワードが正しくありません");
    return;
  }

  limiter->reset(key);
  auto token = ctx().sessions()->rotate(sessionTokensFromRequest(r));
  if (!token.ok()) {
    http::WriteJSONError(w, 500, "セッションの作成に失敗しました");
    return;
  }
  setSessionCookies(w, r, *token);
  WriteStatusOK(w);
}

void LoginController::HandleLogout(http::ResponseWriter& w, http::Request& r) {
  // With no token in the request the loop does nothing; the cookies are cleared and ok is answered
  // all the same.
  for (const auto& token : sessionTokensFromRequest(r)) ctx().sessions()->remove(token);
  clearSessionCookies(w, r);
  WriteStatusOK(w);
}

// The page and the login are public because a client without a session must reach them; logout
// keeps the default access.
std::vector<http::Route> LoginController::Routes() {
  return BindRows(
      this,
      {
          {"/login", kAnyMethod, "", &LoginController::HandleLoginPage, http::Access::kPublic},
          {"/api/login", kPostOnly, "Method not allowed", &LoginController::HandleLogin,
           http::Access::kPublic},
          {"/api/logout", kPostOnly, "Method not allowed", &LoginController::HandleLogout},
      });
}

}  // namespace vuzel
