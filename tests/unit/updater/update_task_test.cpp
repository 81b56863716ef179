/*
 * Drives the background update task with replaced update and restart routines. A test takes the
 * in-progress mark, starts the task, and the task runs the update routine, then the restart
 * routine if the update succeeded, and clears the mark. The mark and the routines are shared by
 * the whole process, so each round waits for the mark to clear before its locals go away, and each
 * test ends by resetting the routines.
 */
#include "updater/update_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include "support/temp_dir.h"

namespace vuzel {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator promises no order, and the callers compare whole vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the task has cleared the mark (it does so last).
bool WaitForMarkCleared() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The mark is probed by taking it, so a successful take is given back at once; otherwise the
    // next round could not start its own update.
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
    // A shared_future can be copied into the lambda, which a plain future cannot, so the routine
    // holds its own handle on what it waits for.
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> seen_base;
    int restarts = 0;
    SetUpdateRoutines(
        [&, released](const std::string& base) -> Result<Deployment> {
          seen_base.set_value(base);
          released.wait();
          if (!succeeds) return Error("no package");
          return Deployment();
        },
        [&](const std::function<void()>&) {
          ++restarts;
          return Ok();
        });

    ASSERT_TRUE(TryMarkUpdateInProgress());
    StartUpdateTask("http://127.0.0.1:1/downloads/", "v1.0.0");
    // Blocks until the routine has begun and is waiting to be released, so the refusal checked
    // next happens while the update is surely running.
    EXPECT_EQ(seen_base.get_future().get(), "http://127.0.0.1:1/downloads/");
    EXPECT_FALSE(TryMarkUpdateInProgress());  // a second update while this one runs
    release.set_value();
    ASSERT_TRUE(WaitForMarkCleared());
    // Read only after the mark is cleared, since the count is raised on the task's side before
    // that.
    EXPECT_EQ(restarts, succeeds ? 1 : 0);
  }
  SetUpdateRoutines(nullptr, nullptr);
}

// The previous files go only once the new process has taken over; a restart that comes back
// (the new program exited or never reported that it listens) puts them back in place.
TEST(UpdateTask, RestartDecidesBetweenTheNewAndThePreviousFiles) {
  struct Case {
    std::string name;
    bool takesOver;
    std::string exe;
    // Both rows leave the same two names, so the text of the program file is what tells new files
    // from restored ones.
    std::vector<std::string> left;
  } cases[] = {
      {"new process listens", true, "new exe", {"static", "vuzel"}},
      {"new process failed", false, "old exe", {"static", "vuzel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFileText(tmp / "install/vuzel", "old exe");
    WriteFileText(tmp / "install/static/index.html", "old page");
    // The staged tree has one top folder whose contents land directly in the install folder:
    // staging/vuzel/vuzel becomes install/vuzel.
    WriteFileText(tmp / "staging/vuzel/vuzel", "new exe");
    WriteFileText(tmp / "staging/vuzel/static/index.html", "new page");
    std::vector<std::string> duringRestart;
    SetUpdateRoutines(
        [&](const std::string&) { return DeployFiles(tmp / "staging", tmp / "install"); },
        [&](const std::function<void()>& handedOver) -> Status {
          // Listed before handedOver is called, because that call lets the .old copies and the
          // record go.
          duringRestart = Names(tmp / "install");
          if (!c.takesOver) return Error("the new process exited (status 1)");
          handedOver();
          return Ok();
        });
    ASSERT_TRUE(TryMarkUpdateInProgress());
    StartUpdateTask("http://127.0.0.1:1/downloads/", "v1.0.0");
    ASSERT_TRUE(WaitForMarkCleared());
    // While the new process starts, the previous files wait beside the new ones.
    EXPECT_EQ(duringRestart, (std::vector<std::string>{".vuzel-update.json", "static", "static.old",
                                                       "vuzel", "vuzel.old"}));
    EXPECT_EQ(Names(tmp / "install"), c.left);
    EXPECT_EQ(ReadFileText(tmp / "install/vuzel"), c.exe);
  }
  SetUpdateRoutines(nullptr, nullptr);
}

}  // namespace
}  // namespace vuzel
