/*
 * Counts failed logins per client key and makes password checks of one client run one after
 * another. A caller takes a turn with beginCheck, checks the password, calls recordFailure or
 * reset, and then endCheck. Recording has to come before endCheck, because the next queued check
 * looks for a block as soon as its turn starts. One mutex guards both maps.
 */
#include "auth/login_limiter.h"

#include <algorithm>

namespace vuzel {

namespace {

// Measured from the last failure, not the first. It is longer than kMaxBlock, so an entry that has
// aged out no longer carries a running block.
constexpr std::chrono::hours kFailureWindow{1};
constexpr size_t kCleanupThreshold = 1024;
constexpr std::chrono::seconds kBaseBlock{60};
constexpr std::chrono::seconds kMaxBlock{900};
constexpr int kFailuresPerStep = 5;
constexpr int kMaxStep = 8;

// Splits "host:port" at the last ':' as a network address: "[v6]:port" loses its brackets, and an
// unbracketed host with a ':' in it is no host at all.
bool SplitHost(std::string_view addr, std::string_view& host) {
  // For "[::1]:8080" the last colon directly follows the bracket, which gives "::1". For
  // "::1:8080" the rest still contains a colon and is refused.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (!addr.empty() && addr.front() == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return false;
    host = addr.substr(1, end - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;
  }
  return host.find_first_of("[]") == std::string_view::npos;
}

}  // namespace

std::chrono::seconds loginBlockDuration(int failures) {
  // 5 to 9 failures give 60 s, 10 give 120 s, 15 give 240 s, 20 give 480 s, and 25 would give 960
  // s but are cut to 900 s. The step limit keeps the shift small for huge counts.
  const int step = std::min(failures / kFailuresPerStep, kMaxStep);
  if (step < 1) return std::chrono::seconds(0);
  return std::min(kBaseBlock * (1 << (step - 1)), kMaxBlock);
}

loginLimiter::Clock::duration loginLimiter::retryAfter(const std::string& key,
                                                       Clock::time_point now) {
  std::lock_guard lock(mu_);
  return blockedLocked(key, now);
}

loginLimiter::Clock::duration loginLimiter::blockedLocked(const std::string& key,
                                                          Clock::time_point now) const {
  auto it = attempts_.find(key);
  if (it == attempts_.end() || !(now < it->second.blockedUntil)) return Clock::duration::zero();
  return it->second.blockedUntil - now;
}

void loginLimiter::recordFailure(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = attempts_.find(key);
  if (it == attempts_.end() || now - it->second.lastFailure > kFailureWindow) {
    it = attempts_.insert_or_assign(key, loginAttemptState{}).first;
  }
  loginAttemptState& st = it->second;
  ++st.failures;
  st.lastFailure = now;
  // From the fifth failure on, each further one starts a new block, not just every fifth.
  if (st.failures >= kFailuresPerStep) st.blockedUntil = now + loginBlockDuration(st.failures);
  cleanupLocked(now);
}

void loginLimiter::reset(const std::string& key) {
  std::lock_guard lock(mu_);
  attempts_.erase(key);
}

loginLimiter::Clock::duration loginLimiter::beginCheck(const std::string& key,
                                                       Clock::time_point now) {
  std::unique_lock lock(mu_);
  if (auto wait = blockedLocked(key, now); wait > wait.zero()) return wait;
  // Map nodes stay put while other keys come and go, so the reference outlives the waits.
  checkQueue& queue = checking_[key];
  // The first check gets ticket 0, equal to `serving`, and goes straight on. A second gets ticket
  // 1 and sleeps, with the mutex released, until endCheck raises `serving` to 1.
  const uint64_t ticket = queue.next++;
  if (queue.serving != ticket) {
    const auto arrived = Clock::now();
    turnEnded_.wait(lock, [&] { return queue.serving == ticket; });
    // The checks before this one may have ended in the block.
    if (auto wait = blockedLocked(key, now + (Clock::now() - arrived)); wait > wait.zero()) {
      // Gives up the turn just received; otherwise the checks queued behind it would wait forever.
      endCheckLocked(key);
      return wait;
    }
  }
  return Clock::duration::zero();
}

void loginLimiter::endCheck(const std::string& key) {
  std::lock_guard lock(mu_);
  endCheckLocked(key);
}

void loginLimiter::endCheckLocked(const std::string& key) {
  auto it = checking_.find(key);
  if (it == checking_.end()) return;
  // When the counters meet, nobody is waiting and the entry can go.
  if (++it->second.serving == it->second.next) {
    checking_.erase(it);
  } else {
    // All clients share one condition variable, so every waiter is woken and rechecks its own
    // ticket.
    turnEnded_.notify_all();
  }
}

size_t loginLimiter::size() {
  std::lock_guard lock(mu_);
  return attempts_.size();
}

void loginLimiter::cleanupLocked(Clock::time_point now) {
  if (attempts_.size() < kCleanupThreshold) return;
  std::erase_if(attempts_, [now](const auto& e) {
    // Runs only from 1024 entries up. Recent entries stay, so the table can still grow beyond
    // that.
    return now - e.second.lastFailure > kFailureWindow && !(now < e.second.blockedUntil);
  });
}

std::string loginClientKey(std::string_view remoteAddr) {
  std::string_view host;
  if (SplitHost(remoteAddr, host) && !host.empty()) return std::string(host);
  if (!remoteAddr.empty()) return std::string(remoteAddr);
  return "unknown";
}

}  // namespace vuzel
