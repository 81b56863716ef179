// The single interface password: hashing a new one, checking one against the stored hash text,
// the length rules, and the reader of the hash text "pbkdf2-sha256$iterations$salt$key".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vuzel {

inline constexpr size_t kPasswordMinChars = 8;
inline constexpr size_t kPasswordMaxBytes = 1024;

// A new hash text with 210000 iterations, a fresh 16-byte salt and a 32-byte key.
Result<std::string> HashPassword(std::string_view password);
// True only when `password` matches `hash_text`; any malformed hash gives false.
bool VerifyPassword(std::string_view hash_text, std::string_view password);
// Equal texts, compared in time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);
// At least 8 characters and at most 1024 bytes.
Status ValidatePassword(std::string_view password);

struct ParsedHash {
  int64_t iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> key;
};
Result<ParsedHash> parseHash(std::string_view text);

// Base64 in the standard alphabet without "=" fill characters. Decoding refuses every character
// outside the alphabet ("illegal base64 data at input byte N").
std::string EncodeBase64Raw(const unsigned char* data, size_t size);
Result<std::vector<unsigned char>> DecodeBase64Raw(std::string_view text);

}  // namespace vuzel
