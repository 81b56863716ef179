// Slows down password guessing: a per-client failure count with growing block times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vuzel {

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
  // guesses past the block while the first ones are still being checked. The checks of one
  // client queue up in arrival order: this waits until the previous one has ended, then returns
  // zero with the client's turn held until endCheck. When the client is blocked, on arrival or
  // once its turn comes (`now` plus the time spent waiting), it returns the block's remaining
  // time instead and holds nothing.
  Clock::duration beginCheck(const std::string& key, Clock::time_point now);
  void endCheck(const std::string& key);

  size_t size();

 private:
  // The tickets of one client's password checks: the one being served and the next to hand out.
  struct checkQueue {
    uint64_t serving = 0;
    uint64_t next = 0;
  };

  // Sweeps old, unblocked entries once the table is large. Expects mu_ held.
  void cleanupLocked(Clock::time_point now);
  // The remaining block of a client, zero when none. Expects mu_ held.
  Clock::duration blockedLocked(const std::string& key, Clock::time_point now) const;
  // Passes the client's turn to the next queued check. Expects mu_ held.
  void endCheckLocked(const std::string& key);

  std::mutex mu_;
  std::condition_variable turnEnded_;
  std::unordered_map<std::string, loginAttemptState> attempts_;
  // Only clients with a check running or waiting have an entry.
  std::unordered_map<std::string, checkQueue> checking_;
};

// The block that follows the given number of failures inside one window (zero below five).
std::chrono::seconds loginBlockDuration(int failures);

// The client a login attempt is counted against: the host part of the TCP peer address.
// Forwarding headers are not trusted for this.
std::string loginClientKey(std::string_view remoteAddr);

}  // namespace vuzel
