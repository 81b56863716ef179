/*
 * Keeps the claim flag and the restart function in one shared state; callers take the claim first,
 * since running a restart does not check it.
 */
#include "platform/restart_once.h"

#include <thread>

#include "base/log.h"
#include "platform/restart.h"

namespace vuzel {

RestartOnce::RestartOnce(RestartFunc restart) : state_(std::make_shared<State>()) {
  // The lambda supplies RestartProcess's default argument, which a std::function<Status()> could
  // not.
  state_->restart = restart ? std::move(restart) : [] { return RestartProcess(); };
}

// The exchange reads and sets in one step, so of two simultaneous callers just one sees false and
// wins.
bool RestartOnce::TryClaim() { return !state_->claimed.exchange(true); }

void RestartOnce::Release() { state_->claimed = false; }

bool RestartOnce::Claimed() const { return state_->claimed; }

void RestartOnce::RunWith(State& state, const std::vector<std::string>& reasons) {
  for (const std::string& line : reasons) LogLine(line);
  if (Status s = state.restart(); !s) {
    Logf("再起動に失敗しました。このプロセスで待ち受けを続けます: {}", s.error().message());
    state.claimed = false;
  }
}

void RestartOnce::Run(const std::vector<std::string>& reasons) { RunWith(*state_, reasons); }

void RestartOnce::RunDetached(std::vector<std::string> reasons) {
  std::thread([state = state_, reasons = std::move(reasons)] {
    RunWith(*state, reasons);
  }).detach();
}

}  // namespace vuzel
