/*
 * Checks the claim that guards a restart callback. A caller wins the claim with TryClaim and then
 * either gives it back with Release or hands a reason to Run or RunDetached. The callback's Status
 * decides what becomes of the claim, so the tests use lambdas that succeed or fail on demand.
 */
#include "platform/restart_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vuzel {
namespace {

TEST(RestartOnce, OnlyOneClaimAtATime) {
  RestartOnce restart([] { return Ok(); });
  EXPECT_FALSE(restart.Claimed());
  EXPECT_TRUE(restart.TryClaim());
  EXPECT_FALSE(restart.TryClaim());
  EXPECT_TRUE(restart.Claimed());
  restart.Release();
  EXPECT_TRUE(restart.TryClaim());
}

TEST(RestartOnce, ParallelClaimsHaveOneWinner) {
  RestartOnce restart([] { return Ok(); });
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (restart.TryClaim()) ++winners;
    });
  }
  // The threads hold references to restart and winners, so all are joined before the count is
  // read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
}

TEST(RestartOnce, FailedRestartGivesTheClaimBackSuccessKeepsIt) {
  int calls = 0;
  bool fail = true;
  RestartOnce restart([&]() -> Status {
    ++calls;
    if (fail) return Error("no listener");
    return Ok();
  });
  ASSERT_TRUE(restart.TryClaim());
  restart.Run({"why"});
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(restart.Claimed());  // this process goes on serving; a later change may restart

  fail = false;
  ASSERT_TRUE(restart.TryClaim());
  restart.Run({});
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(restart.Claimed());  // on its way out: no second restart
  EXPECT_FALSE(restart.TryClaim());
}

// The flag is shared by value with the callback, whose 50 ms sleep lets the block end and destroy
// restart first. The loop then waits about 2 s at most.
TEST(RestartOnce, DetachedRunOutlivesTheObject) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    RestartOnce restart([done]() -> Status {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *done = true;
      return Error("failed");
    });
    ASSERT_TRUE(restart.TryClaim());
    restart.RunDetached({"reason"});
  }
  for (int i = 0; i < 200 && !*done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*done);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its log line and release
}

}  // namespace
}  // namespace vuzel
