/*
 * Checks the session tokens kept in memory by sessionStore. rotate takes the tokens to end, drops
 * expired ones as well and returns a new token; valid, remove and clearAll then work on what is
 * stored. Clock and random source are passed in, so expiry and random failure can be tested
 * without waiting.
 */
#include "auth/session_store.h"

#include <gtest/gtest.h>

#include <regex>

namespace vuzel {
namespace {

using Clock = sessionStore::Clock;

// A store whose clock the test moves by hand.
struct ClockedStore {
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(24 * 365);
  // The clock lambda holds a pointer to this object, so a ClockedStore must not be copied or
  // moved.
  sessionStore store{[this] { return now; },
                     [](unsigned char* buf, size_t n) -> Status {
                       // One counter serves all ClockedStore objects, so their tokens differ from
                       // each other until the sequence repeats after 256 bytes.
                       static unsigned char next = 0;
                       for (size_t i = 0; i < n; ++i) buf[i] = next++;
                       return Ok();
                     }};
};

TEST(SessionStore, TokensAreRandomHexAndValidUntilTheirExpiry) {
  sessionStore real;
  auto a = real.rotate({});
  auto b = real.rotate({});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}"))) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(real.valid(*a));
  EXPECT_FALSE(real.valid(""));
  // Well formed, but never issued.
  EXPECT_FALSE(real.valid(std::string(64, '0')));
  EXPECT_FALSE(real.valid(a->substr(0, 63)));

  ClockedStore s;
  auto t = s.store.rotate({});
  ASSERT_TRUE(t.ok());
  s.now += kSessionLifetime;
  EXPECT_TRUE(s.store.valid(*t)) << "valid up to and including its expiry time";
  s.now += std::chrono::seconds(1);
  EXPECT_FALSE(s.store.valid(*t));
  EXPECT_EQ(s.store.size(), 0u) << "an expired token is removed on use";
  // The time is now before the expiry again, so only a real removal explains the refusal.
  s.now -= std::chrono::seconds(10);
  EXPECT_FALSE(s.store.valid(*t)) << "and stays gone";
}

TEST(SessionStore, RotationEndsOldTokensAndSweepsExpiredOnes) {
  ClockedStore s;
  auto old1 = s.store.rotate({});
  s.now += std::chrono::hours(24 * 20);
  auto keep = s.store.rotate({});
  auto old2 = s.store.rotate({});
  ASSERT_TRUE(old1.ok() && keep.ok() && old2.ok());
  EXPECT_EQ(s.store.size(), 3u);

  s.now += std::chrono::hours(24 * 11);  // old1 is past its 30 days, the others are not
  // Empty and unknown tokens are passed over without an error. Of three sessions, old2 is ended
  // and old1 swept at 31 days, then one is added, which leaves 2.
  auto fresh = s.store.rotate({*old2, "", "unknown-token"});
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(s.store.size(), 2u);
  EXPECT_FALSE(s.store.valid(*old2));
  EXPECT_TRUE(s.store.valid(*keep));
  EXPECT_TRUE(s.store.valid(*fresh));

  s.store.remove(*keep);
  EXPECT_FALSE(s.store.valid(*keep));
  EXPECT_TRUE(s.store.valid(*fresh));
  s.store.clearAll();
  EXPECT_FALSE(s.store.valid(*fresh));
  EXPECT_EQ(s.store.size(), 0u);
}

TEST(SessionStore, RandomSourceFailureMakesNoSession) {
  sessionStore s(Clock::now, [](unsigned char*, size_t) -> Status { return Error("no entropy"); });
  auto t = s.rotate({});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "no entropy");
  EXPECT_EQ(s.size(), 0u);
}

}  // namespace
}  // namespace vuzel
