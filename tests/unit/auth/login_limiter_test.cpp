/*
 * Drives the login limiter, which counts failures per client and blocks a client for growing
 * times. A password check is bracketed by beginCheck and endCheck: zero means the caller holds the
 * client's turn and must give it back, a longer wait means it was refused and holds nothing.
 * Failures are recorded while the turn is held, so the next in line sees them. Time is passed in
 * by the caller, which lets the tests cover hours without waiting; only the queueing tests use
 * real threads and sleeps.
 */
#include "auth/login_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "web/auth.h"

namespace vuzel {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using Clock = loginLimiter::Clock;

// A made-up start well after the clock's origin; the tests only add to it.
const Clock::time_point kT0 = Clock::time_point{} + hours(100);

TEST(LoginLimiter, BlockTimesGrowWithTheFailureCount) {
  struct Case {
    int failures;
    int block;
  } cases[] = {{0, 0},    {1, 0},    {4, 0},    {5, 60},   {9, 60},   {10, 120}, {14, 120},
               {15, 240}, {19, 240}, {20, 480}, {24, 480}, {25, 900}, {40, 900}, {1000, 900}};
  // Pairs such as 9 and 10 sit on both sides of a step. The time doubles every five failures, from
  // 60 up to 480 seconds, and then stops at 900 however high the count goes.
  for (const auto& c : cases) {
    EXPECT_EQ(loginBlockDuration(c.failures), seconds(c.block)) << c.failures;
  }
}

TEST(LoginLimiter, FifthFailureBlocksAndEachLaterOneBlocksAgain) {
  loginLimiter l;
  Clock::time_point t = kT0;
  for (int i = 1; i <= 4; ++i) {
    l.recordFailure("a", t);
    EXPECT_EQ(l.retryAfter("a", t), Clock::duration::zero()) << i;
  }
  l.recordFailure("a", t);
  EXPECT_EQ(l.retryAfter("a", t), seconds(60));
  EXPECT_EQ(l.retryAfter("a", t + seconds(59)), seconds(1));
  EXPECT_EQ(l.retryAfter("a", t + seconds(60)), Clock::duration::zero());
  EXPECT_EQ(l.retryAfter("b", t), Clock::duration::zero()) << "other clients are not affected";

  // After the block the count stays: the next failure blocks at once, the tenth for longer.
  t += seconds(60);
  l.recordFailure("a", t);
  EXPECT_EQ(l.retryAfter("a", t), seconds(60));
  // Each failure comes just as the previous block ends. Numbers 7 to 9 block for 60 seconds again,
  // and the tenth reaches the 120 second step.
  for (int i = 7; i <= 10; ++i) {
    t += seconds(60);
    l.recordFailure("a", t);
  }
  EXPECT_EQ(l.retryAfter("a", t), seconds(120));

  l.reset("a");
  EXPECT_EQ(l.retryAfter("a", t), Clock::duration::zero());
  // A reset removes the client's entry altogether instead of setting its count to zero.
  EXPECT_EQ(l.size(), 0u);
}

// The limit is exclusive: at exactly one hour the fifth failure blocks, one second later it counts
// as the first.
TEST(LoginLimiter, AFailureAfterAnHourStartsAFreshCount) {
  loginLimiter l;
  for (int i = 0; i < 4; ++i) l.recordFailure("a", kT0);
  l.recordFailure("a", kT0 + hours(1));  // exactly one hour later still counts
  EXPECT_EQ(l.retryAfter("a", kT0 + hours(1)), seconds(60));

  loginLimiter fresh;
  for (int i = 0; i < 4; ++i) fresh.recordFailure("a", kT0);
  const auto later = kT0 + hours(1) + seconds(1);
  fresh.recordFailure("a", later);
  EXPECT_EQ(fresh.retryAfter("a", later), Clock::duration::zero());
}

TEST(LoginLimiter, SweepsStaleEntriesOnlyOnceTheTableIsLarge) {
  loginLimiter l;
  // 1021 old entries plus "mid" and "recent" make 1023, one short of the threshold.
  for (int i = 0; i < 1021; ++i) l.recordFailure("old" + std::to_string(i), kT0);
  l.recordFailure("mid", kT0 + hours(1) + std::chrono::minutes(30));
  const auto now = kT0 + hours(2);
  l.recordFailure("recent", now);
  EXPECT_EQ(l.size(), 1023u) << "below 1024 entries nothing is swept, however old";
  l.recordFailure("recent2", now);
  // The old entries are two hours old and go; "mid", at 30 minutes, stays together with the two
  // recent ones.
  EXPECT_EQ(l.size(), 3u) << "at 1024 every entry over an hour old goes";
  EXPECT_EQ(l.retryAfter("old0", now), Clock::duration::zero());
}

TEST(LoginLimiter, ChecksOfOneClientWaitForEachOther) {
  loginLimiter l;
  ASSERT_EQ(l.beginCheck("a", kT0), Clock::duration::zero());
  // Another client does not wait for "a".
  ASSERT_EQ(l.beginCheck("b", kT0), Clock::duration::zero());
  l.endCheck("b");

  std::atomic<int> started = 0;
  std::atomic<int> running = 0;
  std::atomic<int> overlaps = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(l.beginCheck("a", kT0), Clock::duration::zero());
      ++started;
      // fetch_add returns the value before the addition, so anything but zero means another check
      // of the same client is still running. The short sleep after it widens the window in which
      // an overlap would show.
      if (running.fetch_add(1) != 0) ++overlaps;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      l.endCheck("a");
    });
  }
  // Gives the waiters time to reach beginCheck while the first check still holds the turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started.load(), 0) << "a check started while the first one still ran";
  l.endCheck("a");
  for (auto& t : waiters) t.join();
  EXPECT_EQ(started.load(), 4);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(l.beginCheck("a", kT0), Clock::duration::zero()) << "the queue is empty again";
  l.endCheck("a");
}

TEST(LoginLimiter, QueuedChecksSeeTheBlockThatEarlierOnesEndedIn) {
  loginLimiter l;
  ASSERT_EQ(l.beginCheck("a", kT0), Clock::duration::zero());
  std::vector<std::thread> waiters;
  std::atomic<int> refused = 0;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      auto wait = l.beginCheck("a", kT0);
      // The range allows for time spent in the queue being taken off the 60 seconds. A refused
      // waiter must not call endCheck, as it never got the turn.
      if (wait > seconds(50) && wait <= seconds(60)) {
        ++refused;
      } else {
        l.endCheck("a");
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Recorded before the turn is handed on, so the waiters wake to a client that is already
  // blocked.
  for (int i = 0; i < 5; ++i) l.recordFailure("a", kT0);
  l.endCheck("a");
  for (auto& t : waiters) t.join();
  EXPECT_EQ(refused.load(), 3);
  // A blocked client is refused on arrival, without queueing.
  EXPECT_EQ(l.beginCheck("a", kT0 + seconds(20)), seconds(40));
}

TEST(LoginLimiter, ClientKeyIsTheHostOfThePeerAddress) {
  struct Case {
    std::string remote, want;
  } cases[] = {
      {"192.0.2.7:51234", "192.0.2.7"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"[::1]:80", "::1"},
      {"2001:db8::1", "2001:db8::1"},  // no port: the whole address
      {":8080", ":8080"},              // empty host: the whole address
      {"peer", "peer"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    http::Request r = http::MakeRequest("POST", "/api/login");
    r.remote_addr = c.remote;
    // loginClientKey is given the peer address alone, so this header cannot change the key.
    r.headers.Add("X-Forwarded-For", "203.0.113.9");
    EXPECT_EQ(loginClientKey(r.remote_addr), c.want) << c.remote;
  }
}

// Rounding up keeps a client from returning while a fraction of a second is left: 59001 ms becomes
// 60. The header is at least 1, even for a wait of zero.
TEST(LoginLimiter, RateLimitedAnswerRoundsTheWaitUp) {
  struct Case {
    Clock::duration wait;
    std::string header;
  } cases[] = {{seconds(60), "60"},
               {std::chrono::milliseconds(59001), "60"},
               {std::chrono::milliseconds(1), "1"},
               {Clock::duration::zero(), "1"}};
  for (const auto& c : cases) {
    http::ResponseRecorder w;
    writeLoginRateLimited(w, c.wait);
    EXPECT_EQ(w.StatusCode(), 429);
    EXPECT_EQ(w.headers().Get("Retry-After"), c.header);
    EXPECT_EQ(w.headers().Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body(),
              "{\"error\":\"ログイン試行が多すぎます。しばらく待ってから再試行してください。\"}\n");
  }
}

}  // namespace
}  // namespace vuzel
