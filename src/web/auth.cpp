#include "web/auth.h"

#include <openssl/crypto.h>

#include <mutex>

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
#include "web/handler.h"
#include "web/static_dir.h"
#include "web/template_data.h"

namespace vuzel {

namespace {

constexpr size_t kLoginBodyLimit = 65536;
constexpr std::string_view kExemptExact[] = {"/login", "/api/login", "/api/ping",
                                             "/api/update/check"};
constexpr std::string_view kExemptPrefix = "/static/";

std::string_view FirstListElement(std::string_view v) { return v.substr(0, v.find(',')); }

bool ForwardedSaysHTTPS(std::string_view value) {
  std::string_view first = FirstListElement(value);
  while (true) {
    size_t semi = first.find(';');
    std::string_view piece = TrimSpace(first.substr(0, semi));
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && EqualFoldASCII(TrimSpace(piece.substr(0, eq)), "proto")) {
      std::string_view v = TrimSpace(piece.substr(eq + 1));
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      if (EqualFoldASCII(v, "https")) return true;
    }
    if (semi == std::string_view::npos) return false;
    first.remove_prefix(semi + 1);
  }
}

std::string SessionCookie(std::string_view name, std::string_view value, int maxAge, bool secure) {
  std::string c = fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly", name, value, maxAge);
  if (secure) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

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
  const std::string& key_;
};

}  // namespace

bool isHTTPSRequest(const http::Request& r) {
  if (r.tls) return true;
  if (EqualFoldASCII(TrimSpace(FirstListElement(r.headers.Get("X-Forwarded-Proto"))), "https")) {
    return true;
  }
  if (ForwardedSaysHTTPS(r.headers.Get("Forwarded"))) return true;
  return EqualFoldASCII(TrimSpace(r.headers.Get("X-Forwarded-Ssl")), "on");
}

std::vector<std::string> sessionTokensFromRequest(const http::Request& r) {
  std::vector<std::string> out;
  for (auto& [name, value] : r.Cookies()) {
    if ((name == kSecureSessionCookie || name == kSessionCookie) && !value.empty()) {
      out.push_back(std::move(value));
    }
  }
  return out;
}

bool hasValidSessionCookie(sessionStore& sessions, const http::Request& r) {
  const auto cookies = r.Cookies();
  for (std::string_view name : {kSecureSessionCookie, kSessionCookie}) {
    for (const auto& [n, value] : cookies) {
      if (n == name && !value.empty() && sessions.valid(value)) return true;
    }
  }
  return false;
}

void setSessionCookies(http::ResponseWriter& w, const http::Request& r, std::string_view token) {
  const int maxAge = static_cast<int>(kSessionLifetime.count());
  const bool https = isHTTPSRequest(r);
  if (https) w.Header().Add("Set-Cookie", SessionCookie(kSecureSessionCookie, token, maxAge, true));
  w.Header().Add("Set-Cookie", SessionCookie(kSessionCookie, token, maxAge, https));
}

void clearSessionCookies(http::ResponseWriter& w, const http::Request& r) {
  const bool https = isHTTPSRequest(r);
  if (https) w.Header().Add("Set-Cookie", SessionCookie(kSecureSessionCookie, "", 0, true));
  w.Header().Add("Set-Cookie", SessionCookie(kSessionCookie, "", 0, https));
}

bool isAuthExemptPath(std::string_view path) {
  const std::string clean = http::CleanURLPath(path);
  for (std::string_view p : kExemptExact) {
    if (clean == p) return true;
  }
  return HasPrefix(clean, kExemptPrefix);
}

void writeLoginRateLimited(http::ResponseWriter& w, loginLimiter::Clock::duration wait) {
  auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  if (seconds < 1) seconds = 1;
  w.Header().Set("Retry-After", std::to_string(seconds));
  JsonWriter j;
  j.BeginObject()
      .Member("error", "ログイン試行が多すぎます。しばらく待ってから再試行してください。")
      .EndObject();
  http::WriteJSON(w, 429, std::move(j).Finish());
}

std::shared_ptr<loginLimiter> Handler::getLoginLimiter() {
  std::lock_guard lock(limiterMu_);
  if (!loginLimiter_) loginLimiter_ = std::make_shared<loginLimiter>();
  return loginLimiter_;
}

void Handler::HandleLogin(http::ResponseWriter& w, http::Request& r) {
  w.Header().Set("Cache-Control", "no-store");

  // The block is checked before the body is read: a blocked client costs no key derivation.
  std::shared_ptr<loginLimiter> limiter = getLoginLimiter();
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
    if (!read) {
      http::WriteJSONError(w, 400, "不正なリクエストです");
      return;
    }
  }

  const auto cfg = config_->Snapshot();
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
    CheckMark mark(*limiter, key);
    if (!hash.empty()) {
      ok = VerifyPassword(hash, password);
    } else {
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
  auto token = sessions_->rotate(sessionTokensFromRequest(r));
  if (!token.ok()) {
    http::WriteJSONError(w, 500, "セッションの作成に失敗しました");
    return;
  }
  setSessionCookies(w, r, *token);
  WriteStatusOK(w);
}

void Handler::HandleLogout(http::ResponseWriter& w, http::Request& r) {
  for (const auto& token : sessionTokensFromRequest(r)) sessions_->remove(token);
  clearSessionCookies(w, r);
  WriteStatusOK(w);
}

void Handler::HandleLoginPage(http::ResponseWriter& w, http::Request& r) {
  if (!config_->Snapshot()->HasPassword() || hasValidSessionCookie(*sessions_, r)) {
    http::Redirect(w, r, "/", 302);
    return;
  }
  TemplateData data;
  data.SetText("Version", version_);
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

http::HandlerFunc Handler::AuthMiddleware(http::HandlerFunc next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const bool hasPassword = config_->Snapshot()->HasPassword();
    if (!hasPassword || isAuthExemptPath(r.path) || hasValidSessionCookie(*sessions_, r)) {
      next(w, r);
      return;
    }
    if (!HasPrefix(r.path, "/api/")) {
      http::Redirect(w, r, "/login", 302);
      return;
    }
    w.Header().Set("X-Vuzel-Auth-Status", "session_expired");
    JsonWriter j;
    j.BeginObject()
        .Member("error", "認証が必要です")
        .Member("error_type", "webui_auth_required")
        .EndObject();
    http::WriteJSON(w, 401, std::move(j).Finish());
  };
}

}  // namespace vuzel
