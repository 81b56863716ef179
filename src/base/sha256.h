// Streaming SHA-256 (OpenSSL) with the digest as lower-case hexadecimal text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct evp_md_ctx_st;

namespace vuzel {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Status Update(std::string_view data);
  // 64 lower-case hexadecimal digits; the digest cannot be updated afterwards.
  Result<std::string> HexDigest();

 private:
  struct CtxDeleter {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxDeleter> ctx_;
  bool init_ok_ = false;
};

}  // namespace vuzel
