/*
 * Stores and checks passwords as text of the form algorithm$iterations$salt$key, with salt and key
 * in unpadded base64. HashPassword derives a key from a fresh random salt and writes that text.
 * VerifyPassword takes the text apart with parseHash, derives again with the stored salt and
 * iteration count, and compares the keys. Since the parameters travel with each hash, changing the
 * iteration count for new hashes leaves older ones verifiable while they stay within the accepted
 * limits.
 */
#include "auth/password.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "base/go_text.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace vuzel {

namespace {

constexpr std::string_view kAlgorithm = "pbkdf2-sha256";
constexpr int kIterations = 210000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
// Limits for hashes being read. The values used for writing above must stay inside them, or
// HashPassword would produce text that parseHash refuses. The upper limit also caps the time one
// verification can take.
constexpr int64_t kMinIterations = 10000;
constexpr int64_t kMaxIterations = 2000000;
constexpr size_t kMinSaltBytes = 8;
constexpr size_t kMinKeyBytes = 16;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The most recent OpenSSL failure of this thread, as text.
Error OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  // Empties the thread's error queue, so a leftover entry is not reported for a later, unrelated
  // failure.
  ERR_clear_error();
  if (code == 0) return Errorf("{} failed", what);
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return Errorf("{}: {}", what, buf.data());
}

// The size `key` has on entry decides how many bytes are derived, so the caller must size it
// first.
Status DeriveKey(std::string_view password, const std::vector<unsigned char>& salt,
                 int64_t iterations, std::vector<unsigned char>& key) {
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    return OpenSSLError("PKCS5_PBKDF2_HMAC");
  }
  return Ok();
}

Error TooLong() { return Errorf("パスワードが長すぎます（{}バイト以内）", kPasswordMaxBytes); }

}  // namespace

std::string EncodeBase64Raw(const unsigned char* data, size_t size) {
  std::string out;
  // The exact unpadded length, rounded up: 16 bytes give 22 characters and 32 bytes give 43.
  out.reserve((size * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One leftover byte needs two characters and two leftover bytes need three; the unused low bits
  // are zero and no '=' is added.
  if (size - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
  }
  return out;
}

// Collects 6 bits per character and emits a byte once 8 are there. For "TWE", 19 and 22 make 1238,
// which gives byte 77 and leaves 6 in 4 bits; adding 4 makes 388, which gives byte 97, so the
// result is "Ma". Padding, line breaks and other characters outside the alphabet are errors, while
// empty input gives an empty result.
Result<std::vector<unsigned char>> DecodeBase64Raw(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<unsigned char> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = value_of(text[i]);
    if (v < 0) return Errorf("illegal base64 data at input byte {}", i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> bits));
      // Keeps just the bits not yet emitted, so the accumulator never overflows on long input.
      acc &= (1u << bits) - 1;
    }
  }
  // A lone character in the last group cannot carry a whole byte.
  if (text.size() % 4 == 1) return Errorf("illegal base64 data at input byte {}", text.size() - 1);
  return out;
}

Result<ParsedHash> parseHash(std::string_view text) {
  // '$' is not in the base64 alphabet, so a well-formed hash splits into exactly four parts.
  std::vector<std::string> parts = Split(text, "$");
  if (parts.size() != 4) return Error("パスワードハッシュの形式が不正です");
  if (parts[0] != kAlgorithm) {
    return Errorf("未対応のパスワードハッシュアルゴリズムです: {}", parts[0]);
  }
  ParsedHash out;
  auto iterations = ParseDecimalInt(parts[1]);
  if (!iterations.ok()) {
    return Wrapf(iterations.error(), "パスワードハッシュの反復回数が不正です: {}",
                 iterations.error().message());
  }
  // Both limits are themselves accepted. The check also ensures that the count fits the int that
  // DeriveKey casts it to.
  if (*iterations < kMinIterations || *iterations > kMaxIterations) {
    return Errorf("パスワードハッシュの反復回数が許容範囲外です: {}", *iterations);
  }
  out.iterations = *iterations;
  auto salt = DecodeBase64Raw(parts[2]);
  if (!salt.ok()) {
    return Wrapf(salt.error(), "パスワードハッシュのソルトが不正です: {}", salt.error().message());
  }
  if (salt->size() < kMinSaltBytes) return Error("パスワードハッシュのソルト長が不足しています");
  out.salt = std::move(*salt);
  auto key = DecodeBase64Raw(parts[3]);
  if (!key.ok()) {
    return Wrapf(key.error(), "パスワードハッシュの鍵が不正です: {}", key.error().message());
  }
  // Without a minimum, an empty stored key would equal the empty key derived for it, and every
  // password would match.
  if (key->size() < kMinKeyBytes) return Error("パスワードハッシュの鍵長が不足しています");
  out.key = std::move(*key);
  return out;
}

// Checks only the maximum length; the minimum is left to ValidatePassword. The new salt makes two
// hashes of the same password differ, so hash texts cannot be compared directly.
Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kPasswordMaxBytes) return TooLong();
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    Error cause = OpenSSLError("RAND_bytes");
    return Wrapf(cause, "パスワードソルトの生成に失敗しました: {}", cause.message());
  }
  std::vector<unsigned char> key(kKeyBytes);
  if (Status s = DeriveKey(password, salt, kIterations, key); !s) {
    return Wrapf(s.error(), "パスワードハッシュの導出に失敗しました: {}", s.error().message());
  }
  return fmt::format("{}${}${}${}", kAlgorithm, kIterations,
                     EncodeBase64Raw(salt.data(), salt.size()),
                     EncodeBase64Raw(key.data(), key.size()));
}

// A malformed hash, an overlong password and a failed derivation all give false, just like a wrong
// password.
bool VerifyPassword(std::string_view hash_text, std::string_view password) {
  if (password.size() > kPasswordMaxBytes) return false;
  auto parsed = parseHash(hash_text);
  if (!parsed.ok()) return false;
  // Sized from the stored key, so hashes with a key length other than kKeyBytes can still be
  // checked.
  std::vector<unsigned char> derived(parsed->key.size());
  if (!DeriveKey(password, parsed->salt, parsed->iterations, derived).ok()) return false;
  // Constant time over the contents, so timing does not tell how much of the key matched.
  return derived.size() == parsed->key.size() &&
         CRYPTO_memcmp(derived.data(), parsed->key.data(), derived.size()) == 0;
}

Status ValidatePassword(std::string_view password) {
  // The minimum counts characters and the maximum counts bytes: a kana letter is one character
  // towards the first but three bytes towards the second.
  if (Utf8RuneCount(password) < kPasswordMinChars) {
    return Errorf("パスワードは{}文字以上で設定してください", kPasswordMinChars);
  }
  if (password.size() > kPasswordMaxBytes) return TooLong();
  return Ok();
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Different lengths return at once, so timing can reveal the length but not where the contents
  // differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vuzel
