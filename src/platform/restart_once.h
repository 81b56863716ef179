// One restart at a time: a claim taken when a restart is promised, and the restart itself run
// after the answer has gone out. A second restart would race the first for the address.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vuzel {

class RestartOnce {
 public:
  using RestartFunc = std::function<Status()>;
  // `restart` replaces RestartProcess (for tests).
  explicit RestartOnce(RestartFunc restart = nullptr);

  // Takes the claim; false while another restart holds it.
  bool TryClaim();
  // Gives the claim back (the promised restart will not happen).
  void Release();
  bool Claimed() const;

  // Logs each reason line, then restarts. A restart that fails is logged and gives the claim
  // back, so that this process goes on serving and a later change may restart it; one that
  // succeeds keeps the claim (the process ends).
  void Run(const std::vector<std::string>& reasons);
  // Run on a thread of its own, which keeps the state alive even past this object.
  void RunDetached(std::vector<std::string> reasons);

 private:
  struct State {
    std::atomic<bool> claimed{false};
    RestartFunc restart;
  };
  static void RunWith(State& state, const std::vector<std::string>& reasons);

  std::shared_ptr<State> state_;
};

}  // namespace vuzel
