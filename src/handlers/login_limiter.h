// Slows down password guessing: a per-client failure count with growing block times.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vuzel {

namespace http {
class Request;
class ResponseWriter;
}  // namespace http

struct loginAttemptState {
  using Clock = std::chrono::steady_clock;
  int failures = 0;
  Clock::time_point lastFailure{};
  Clock::time_point blockedUntil{};
};

class loginLimiter {
 public:
  using Clock = loginAttemptState::Clock;

  // How long the client must still wait; zero when it is not blocked.
  Clock::duration retryAfter(const std::string& key, Clock::time_point now);
  void recordFailure(const std::string& key, Clock::time_point now);
  void reset(const std::string& key);

  // At most one password check per client at a time, so that parallel requests cannot slip extra
  // guesses past the block while the first ones are still being checked. Returns zero and marks
  // the client as checking, or the wait to answer with (the block, or the shortest wait while
  // another check of the same client runs).
  Clock::duration beginCheck(const std::string& key, Clock::time_point now);
  void endCheck(const std::string& key);

  size_t size();

 private:
  // Sweeps old, unblocked entries once the table is large. Expects mu_ held.
  void cleanupLocked(Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, loginAttemptState> attempts_;
  std::unordered_set<std::string> checking_;
};

// The block that follows the given number of failures inside one window (zero below five).
std::chrono::seconds loginBlockDuration(int failures);

// The client a login attempt is counted against: the host part of the TCP peer address.
// Forwarding headers are not trusted for this.
std::string loginClientKey(const http::Request& r);

// 429 with Retry-After (whole seconds, rounded up, at least 1).
void writeLoginRateLimited(http::ResponseWriter& w, loginLimiter::Clock::duration wait);

}  // namespace vuzel
