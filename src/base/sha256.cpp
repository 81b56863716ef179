/*
 * Feeds data piece by piece into an OpenSSL digest context and writes the result as hexadecimal
 * text. The constructor only records a failure in init_ok_; Update and HexDigest check that flag
 * first and return the error.
 */
#include "base/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace vuzel {

namespace {
Error OpenSSLError(std::string_view op) {
  char text[256] = {0};
  // Takes the oldest entry off OpenSSL's error queue for this thread.
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return Errorf("{}: {}", op, text);
}
}  // namespace

void Sha256::CtxDeleter::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  init_ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

Status Sha256::Update(std::string_view data) {
  if (!init_ok_) return OpenSSLError("sha256 init");
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
    return OpenSSLError("sha256 update");
  }
  return Ok();
}

Result<std::string> Sha256::HexDigest() {
  if (!init_ok_) return OpenSSLError("sha256 init");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return OpenSSLError("sha256 final");
  // A finished context takes no more data, so clearing the flag makes later calls to Update and
  // HexDigest fail.
  init_ok_ = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 0x0f];
  }
  return hex;
}

}  // namespace vuzel
