/*
 * Checks that cancellation and deadlines pass from a parent context to its children, and that
 * waiters and callbacks learn of them.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vuzel {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  std::atomic<int> calls = 0;
  child->OnDone([&] { ++calls; });
  EXPECT_FALSE(child->Done());
  std::thread t([&] { parent->Cancel(); });
  child->Wait();
  // Cancel has returned once the thread is joined, so the callback count below is read only after
  // its work is finished.
  t.join();
  EXPECT_EQ(child->Err(), "context canceled");
  EXPECT_EQ(calls, 1);
  child->OnDone([&] { ++calls; });  // already done: runs at once
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(Context::Background()->Done());
}

TEST(Context, DeadlineExpiresAndChildKeepsTheEarlierOne) {
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  auto later = Context::WithTimeout(ctx, 10s);
  // True means done within 5 seconds. The child asked for 10, so only the parent's 30 ms can have
  // ended it.
  EXPECT_TRUE(later->WaitFor(5s));
  EXPECT_TRUE(ctx->WaitFor(5s));  // its own timer may fire just after the child's
  EXPECT_EQ(ctx->Err(), "context deadline exceeded");
  EXPECT_EQ(later->Err(), "context deadline exceeded");
  EXPECT_LE(*later->deadline(), *ctx->deadline());
}

}  // namespace
}  // namespace vuzel
