// Login sessions: random tokens with a fixed lifetime, held in memory only, so a restart of the
// process ends every session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace vuzel {

inline constexpr std::chrono::seconds kSessionLifetime{2592000};  // 30 days

class sessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFunc = std::function<Clock::time_point()>;
  // Fills the buffer with cryptographically random bytes.
  using RandomFunc = std::function<Status(unsigned char*, size_t)>;

  sessionStore();
  // For tests: a clock to move by hand and a random source that can fail.
  sessionStore(NowFunc now, RandomFunc random);

  // Ends the given sessions, sweeps expired ones and starts a new one; returns its token
  // (64 lower-case hexadecimal characters).
  Result<std::string> rotate(const std::vector<std::string>& oldTokens);
  // True for a known, unexpired token; an expired one is removed on the way.
  bool valid(std::string_view token);
  void remove(std::string_view token);
  // Ends every session (after a password change).
  void clearAll();
  size_t size() const;

 private:
  // Entries are keyed by the token's SHA-256 digest: a lookup then compares only digests of the
  // caller's guess, so its timing says nothing useful about any live token, and the table does
  // not hold usable tokens.
  static std::string digest(std::string_view token);

  NowFunc now_;
  RandomFunc random_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Clock::time_point> sessions_;
};

}  // namespace vuzel
