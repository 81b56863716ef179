#include "updater/update_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace vuzel {
namespace {

using namespace std::chrono_literals;

// Waits until the task has cleared the mark (it does so last).
bool WaitForMarkCleared() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (TryMarkUpdateInProgress()) {
      ClearUpdateInProgress();
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(UpdateTask, OneAtATimeAndRestartOnlyAfterSuccess) {
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "success" : "failure");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> seen_base;
    int restarts = 0;
    SetUpdateRoutines(
        [&, released](const std::string& base) -> Status {
          seen_base.set_value(base);
          released.wait();
          return succeeds ? Ok() : Status(Error("no package"));
        },
        [&] { ++restarts; });

    ASSERT_TRUE(TryMarkUpdateInProgress());
    StartUpdateTask("http://127.0.0.1:1/downloads/");
    EXPECT_EQ(seen_base.get_future().get(), "http://127.0.0.1:1/downloads/");
    EXPECT_FALSE(TryMarkUpdateInProgress());  // a second update while this one runs
    release.set_value();
    ASSERT_TRUE(WaitForMarkCleared());
    EXPECT_EQ(restarts, succeeds ? 1 : 0);
  }
  SetUpdateRoutines(nullptr, nullptr);
}

}  // namespace
}  // namespace vuzel
