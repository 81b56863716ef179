/*
 * Keeps a table from token digest to expiry time, shared by all callers under one reader-writer
 * lock. A login goes through rotate, which stores the digest and gives the token itself to the
 * caller; later requests present that token to valid, which hashes it again to find the entry. The
 * lifetime counts from rotate and is not extended by use. Hashing is done before the lock is
 * taken, to keep it short.
 */
#include "auth/session_store.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>

namespace vuzel {

namespace {

constexpr size_t kTokenBytes = 32;

Status SystemRandom(unsigned char* buf, size_t n) {
  if (RAND_bytes(buf, static_cast<int>(n)) != 1) {
    unsigned long code = ERR_get_error();
    // Empties the thread's OpenSSL error queue, so that a later call does not report leftovers of
    // this failure.
    ERR_clear_error();
    std::array<char, 256> text{};
    if (code != 0) ERR_error_string_n(code, text.data(), text.size());
    return Errorf("RAND_bytes: {}", code != 0 ? text.data() : "failed");
  }
  return Ok();
}

std::string Hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 becomes "a7", and 32 bytes become 64 characters.
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace

sessionStore::sessionStore() : sessionStore(Clock::now, SystemRandom) {}

sessionStore::sessionStore(NowFunc now, RandomFunc random)
    : now_(std::move(now)), random_(std::move(random)) {}

std::string sessionStore::digest(std::string_view token) {
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  // SHA-256 of a short buffer fails only when the library cannot allocate; an empty digest then
  // matches nothing.
  if (EVP_Digest(token.data(), token.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(md.data()), len);
}

Result<std::string> sessionStore::rotate(const std::vector<std::string>& oldTokens) {
  std::array<unsigned char, kTokenBytes> raw{};
  // Everything that can return an error comes before the table is touched, so a failed rotate
  // leaves the old sessions valid.
  if (Status s = random_(raw.data(), raw.size()); !s) return s.error();
  std::string token = Hex(raw.data(), raw.size());
  std::string key = digest(token);
  if (key.empty()) return Error("SHA-256 failed");

  std::vector<std::string> oldKeys;
  oldKeys.reserve(oldTokens.size());
  for (const auto& t : oldTokens) {
    if (!t.empty()) oldKeys.push_back(digest(t));
  }
  std::unique_lock lock(mu_);
  const Clock::time_point now = now_();
  for (const auto& k : oldKeys) sessions_.erase(k);
  // An entry expiring exactly now is kept, in line with valid, which also accepts that instant.
  std::erase_if(sessions_, [now](const auto& e) { return e.second < now; });
  sessions_[std::move(key)] = now + kSessionLifetime;
  return token;
}

bool sessionStore::valid(std::string_view token) {
  if (token.empty()) return false;
  const std::string key = digest(token);
  if (key.empty()) return false;
  {
    // Live and unknown tokens are settled under the shared lock. Only an expired one needs the
    // exclusive lock, and a shared_mutex cannot be upgraded, so the first lock is released before
    // the second is taken.
    std::shared_lock lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return false;
    if (!(now_() > it->second)) return true;
  }
  std::unique_lock lock(mu_);
  auto it = sessions_.find(key);
  // Looked up again: another request may have removed it while no lock was held.
  if (it != sessions_.end() && now_() > it->second) sessions_.erase(it);
  return false;
}

void sessionStore::remove(std::string_view token) {
  const std::string key = digest(token);
  std::unique_lock lock(mu_);
  // An unknown token is a no-op, and so is an empty digest, since rotate never stores one.
  sessions_.erase(key);
}

void sessionStore::clearAll() {
  std::unique_lock lock(mu_);
  sessions_ = {};
}

size_t sessionStore::size() const {
  std::shared_lock lock(mu_);
  // Expired sessions not yet swept are counted too.
  return sessions_.size();
}

}  // namespace vuzel
