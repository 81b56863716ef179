/*
 * Checks password validation, hashing and verification, from the raw base64 layer up to whole hash
 * texts. A hash text has four fields joined by "$": algorithm name, iteration count, salt and key,
 * the last two in base64 without padding. HashPassword writes such a text, parseHash takes it
 * apart and refuses bad fields, and VerifyPassword answers yes or no for a text and a password.
 * Expected keys come straight from OpenSSL's PBKDF2, so a mistake shared by hashing and verifying
 * would still show.
 */
#include "auth/password.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace vuzel {
namespace {

std::string B64(const std::vector<unsigned char>& bytes) {
  return EncodeBase64Raw(bytes.data(), bytes.size());
}
// Only the length of the result matters to its callers: 8 zero bytes encode to 11 characters, 16
// bytes to 22.
std::string B64Zeros(size_t n) { return B64(std::vector<unsigned char>(n, 0)); }

// A hash text made independently of HashPassword, with few iterations to keep tests fast.
std::string MakeHash(std::string_view password, int iterations = 10000, size_t key_len = 32) {
  std::vector<unsigned char> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<unsigned char> key(key_len);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), iterations, EVP_sha256(),
                              static_cast<int>(key.size()), key.data()),
            1);
  return fmt::format("pbkdf2-sha256${}${}${}", iterations, B64(salt), B64(key));
}

// The lengths 0 to 6 cover each possible remainder of a three-byte group. The bytes fb ff split
// into the 6-bit values 62, 63 and 60, which gives "+/8" and so pins the two symbols that differ
// from the URL-safe alphabet.
TEST(PasswordBase64, StandardAlphabetWithoutPadding) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8"}};
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes(c.plain.begin(), c.plain.end());
    EXPECT_EQ(B64(bytes), c.encoded);
    auto decoded = DecodeBase64Raw(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded;
    EXPECT_EQ(*decoded, bytes);
  }
}

// The reported offset is the first byte that cannot be used. In "Zm9vY" that is 4: four characters
// form a full group, and the single one left carries only 6 bits, too few for a byte. A line break
// is refused like other foreign characters, and "-" belongs to the URL-safe alphabet.
TEST(PasswordBase64, RefusesFillAndForeignCharacters) {
  struct Case {
    std::string in, err;
  } cases[] = {{"Zg==", "illegal base64 data at input byte 2"},
               {"Zm9vY", "illegal base64 data at input byte 4"},
               {"Zm9v\nYg", "illegal base64 data at input byte 4"},
               {"Zm-v", "illegal base64 data at input byte 2"}};
  for (const auto& c : cases) {
    auto r = DecodeBase64Raw(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.err);
  }
}

// The text with five fields also has an iteration count of 1, yet it gets the format error, so the
// fields are counted before their contents are judged. The later rows spoil one field each, going
// from left to right.
TEST(PasswordParseHash, RefusalsInOrder) {
  // The shortest salt and key that are accepted. The rows for 7 and 15 bytes are one below these
  // limits, and the "=" after salt8 is reported at byte 11 because 8 bytes encode to 11
  // characters.
  const std::string salt8 = B64Zeros(8), key16 = B64Zeros(16);
  struct Case {
    std::string text, err;
  } cases[] = {
      {"", "パスワードハッシュの形式が不正です"},
      {"a$b$c", "パスワードハッシュの形式が不正です"},
      {"pbkdf2-sha256$1$a$b$c", "パスワードハッシュの形式が不正です"},
      {"PBKDF2-SHA256$210000$" + salt8 + "$" + key16,
       "未対応のパスワードハッシュアルゴリズムです: PBKDF2-SHA256"},
      {"pbkdf2-sha256$x$" + salt8 + "$" + key16,
       R"(パスワードハッシュの反復回数が不正です: strconv.Atoi: parsing "x": invalid syntax)"},
      {"pbkdf2-sha256$$" + salt8 + "$" + key16,
       R"(パスワードハッシュの反復回数が不正です: strconv.Atoi: parsing "": invalid syntax)"},
      {"pbkdf2-sha256$1_0000$" + salt8 + "$" + key16,
       R"(パスワードハッシュの反復回数が不正です: strconv.Atoi: parsing "1_0000": invalid syntax)"},
      {"pbkdf2-sha256$99999999999999999999$" + salt8 + "$" + key16,
       "パスワードハッシュの反復回数が不正です: strconv.Atoi: parsing \"99999999999999999999\": "
       "value out of range"},
      {"pbkdf2-sha256$9999$" + salt8 + "$" + key16,
       "パスワードハッシュの反復回数が許容範囲外です: 9999"},
      {"pbkdf2-sha256$2000001$" + salt8 + "$" + key16,
       "パスワードハッシュの反復回数が許容範囲外です: 2000001"},
      {"pbkdf2-sha256$-10000$" + salt8 + "$" + key16,
       "パスワードハッシュの反復回数が許容範囲外です: -10000"},
      {"pbkdf2-sha256$10000$" + salt8 + "=$" + key16,
       "パスワードハッシュのソルトが不正です: illegal base64 data at input byte 11"},
      {"pbkdf2-sha256$10000$" + B64Zeros(7) + "$" + key16,
       "パスワードハッシュのソルト長が不足しています"},
      {"pbkdf2-sha256$10000$" + salt8 + "$*" + key16,
       "パスワードハッシュの鍵が不正です: illegal base64 data at input byte 0"},
      {"pbkdf2-sha256$10000$" + salt8 + "$" + B64Zeros(15),
       "パスワードハッシュの鍵長が不足しています"},
  };
  for (const auto& c : cases) {
    auto r = parseHash(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.err) << c.text;
  }
}

// Both ends of the iteration range, 10000 and 2000000, are inside it. A leading plus sign is
// allowed and does not change the value.
TEST(PasswordParseHash, AcceptsBoundsAndSign) {
  struct Case {
    std::string iterations;
    int64_t want;
  } cases[] = {{"10000", 10000}, {"+10000", 10000}, {"2000000", 2000000}};
  for (const auto& c : cases) {
    auto r = parseHash("pbkdf2-sha256$" + c.iterations + "$" + B64Zeros(8) + "$" + B64Zeros(16));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->iterations, c.want);
    EXPECT_EQ(r->salt.size(), 8u);
    EXPECT_EQ(r->key.size(), 16u);
  }
}

TEST(PasswordValidate, CharacterAndByteLimits) {
  // Eight characters of three UTF-8 bytes each, 24 bytes in all. Dropping the first three bytes
  // leaves 7 characters in 21 bytes, which must be refused: the minimum counts characters, while
  // the maximum of 1024 counts bytes.
  std::string kana8;
  for (int i = 0; i < 8; ++i) kana8 += "あ";
  struct Case {
    std::string password;
    std::string err;  // empty: accepted
  } cases[] = {
      {"1234567", "パスワードは8文字以上で設定してください"},
      {"12345678", ""},
      {kana8, ""},
      {kana8.substr(3), "パスワードは8文字以上で設定してください"},
      {std::string(8, '\xff'), ""},  // each invalid byte is one character
      {std::string(1024, 'a'), ""},
      {std::string(1025, 'a'), "パスワードが長すぎます（1024バイト以内）"},
  };
  for (const auto& c : cases) {
    Status s = ValidatePassword(c.password);
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.err) << c.password.size();
  }
}

TEST(PasswordHash, FormatFreshSaltAndVerification) {
  auto h1 = HashPassword("correct horse");
  auto h2 = HashPassword("correct horse");
  ASSERT_TRUE(h1.ok() && h2.ok());
  // The same password gives different texts because each call draws a new salt.
  EXPECT_NE(*h1, *h2);
  std::vector<std::string> parts = Split(*h1, "$");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "pbkdf2-sha256");
  EXPECT_EQ(parts[1], "210000");
  // 22 characters are a salt of 16 bytes, and the 43 below are a key of 32 bytes.
  EXPECT_EQ(parts[2].size(), 22u);
  EXPECT_EQ(parts[3].size(), 43u);

  // The key is PBKDF2-HMAC-SHA-256 of the password with the stored salt.
  auto parsed = parseHash(*h1);
  ASSERT_TRUE(parsed.ok());
  std::vector<unsigned char> key(32);
  std::string pw = "correct horse";
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()), parsed->salt.data(),
                              static_cast<int>(parsed->salt.size()), 210000, EVP_sha256(),
                              static_cast<int>(key.size()), key.data()),
            1);
  EXPECT_EQ(parsed->key, key);

  EXPECT_TRUE(VerifyPassword(*h2, "correct horse"));

  // HashPassword applies the byte limit itself, with the same message as ValidatePassword.
  auto too_long = HashPassword(std::string(1025, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "パスワードが長すぎます（1024バイト以内）");
}

// VerifyPassword returns a plain bool, so a malformed text looks the same to the caller as a wrong
// password. It does not apply the minimum length: the empty password and "other" both match their
// hashes.
TEST(PasswordVerify, Table) {
  // One byte over the limit. Its hash is computed correctly by MakeHash, so the expected false can
  // only come from the length check.
  const std::string long_pw(1025, 'a');
  const std::string hash = MakeHash("secret-pass");
  std::string capitals = hash;
  // Replaces exactly the 13 characters of the algorithm name. Salt and key still fit the password,
  // which shows that the name is compared with case.
  capitals.replace(0, 13, "PBKDF2-SHA256");
  struct Case {
    std::string hash, password;
    bool want;
  } cases[] = {
      {hash, "secret-pass", true},
      {hash, "secret-pasS", false},
      {hash, "", false},
      {capitals, "secret-pass", false},
      {MakeHash(""), "", true},
      {MakeHash("other", 12345, 24), "other", true},  // other count and key length
      {MakeHash(long_pw), long_pw, false},
      {"garbage", "secret-pass", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyPassword(c.hash, c.password), c.want) << c.hash << " / " << c.password.size();
  }
}

}  // namespace
}  // namespace vuzel
