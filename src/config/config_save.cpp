// Saving: re-read config.json, apply a change to what it holds, normalise, write atomically.
#include <mutex>

#include "auth/password.h"
#include "base/fs_ops.h"
#include "base/path.h"
#include "config/config_files.h"
#include "config/config_store.h"

namespace vuzel {

namespace {

// Two saves must not interleave their read-change-write, or the later rename would drop the
// earlier change.
std::mutex g_save_mu;

Error BadHash(const Error& cause) { return Error("password_hash の形式が不正です", cause); }

Result<std::string> HashForSave(const std::string& password) {
  auto hash = HashPassword(password);
  if (!hash.ok()) {
    return Wrapf(hash.error(), "パスワードのハッシュ化に失敗しました: {}", hash.error().message());
  }
  return hash;
}

// Every saved file carries a bind address and never a plain password.
Status Normalize(Config& c) {
  // Normalizing here means an address that cannot be parsed stops the save before anything is
  // written.
  if (!c.BindAddress.empty()) {
    auto normalized = NormalizeBindAddress(c.BindAddress);
    if (!normalized.ok()) return normalized.error();
    c.BindAddress = std::move(*normalized);
  } else {
    c.BindAddress = kDefaultBindAddress;
  }
  // A hash wins over a plain password: with both present the plain one is dropped unhashed. The
  // hash must parse, so a malformed one is not stored.
  if (!c.PasswordHash.empty()) {
    c.Password.clear();
    if (auto parsed = parseHash(c.PasswordHash); !parsed.ok()) return BadHash(parsed.error());
  } else if (!c.Password.empty()) {
    auto hash = HashForSave(c.Password);
    if (!hash.ok()) return hash.error();
    c.PasswordHash = std::move(*hash);
    c.Password.clear();
  }
  return Ok();
}

}  // namespace

Status SaveConfig(const std::function<void(Config&)>& change,
                  const std::function<Status(const Config&)>& check) {
  // The path is resolved before the save lock is taken; the first resolution may itself write the
  // file through a migration.
  auto path = GetConfigFilePath();
  if (!path.ok()) return path.error();
  const std::string dir = DirPath(*path);
  // A bare file name has no directory to create.
  if (!dir.empty() && dir != ".") {
    if (Status s = fsops::MkdirAll(dir, 0700); !s) {
      return Wrapf(s.error(), "設定ディレクトリ作成失敗 ({}): {}", dir, s.error().message());
    }
  }

  // Held from the read to the rename, so a later save starts from the content this one wrote.
  std::lock_guard lock(g_save_mu);
  Config stored;
  auto data = fsops::ReadFile(*path);
  // A missing file leaves the empty record, so the first save creates the file. One that exists
  // but cannot be read or decoded stops the save, which keeps its content from being overwritten.
  if (data.ok()) {
    auto decoded = DecodeConfigFile(*data);
    if (!decoded.ok()) {
      return Wrapf(decoded.error(), "設定ファイル解析失敗 ({}): {}", *path,
                   decoded.error().message());
    }
    stored = std::move(*decoded);
  } else if (!data.error().IsNotExist()) {
    return Wrapf(data.error(), "設定ファイル読み込み失敗 ({}): {}", *path, data.error().message());
  }

  change(stored);
  // Normalizing after the change and before the check lets `check` see exactly the record to be
  // written, with a new plain password already hashed.
  if (Status s = Normalize(stored); !s) return s;
  if (check) {
    if (Status s = check(stored); !s) return s;
  }

  auto encoded = EncodeConfigFile(stored);
  if (!encoded.ok()) {
    return Wrapf(encoded.error(), "設定ファイルのJSON生成に失敗しました: {}",
                 encoded.error().message());
  }
  return writeFileAtomically(*path, *encoded);
}

}  // namespace vuzel
