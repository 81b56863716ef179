// A queue of capacity one carrying empty shutdown requests: a request that finds one already
// waiting is dropped, so there is only ever one shutdown.
#pragma once

#include <functional>
#include <mutex>

namespace vuzel {

class ShutdownQueue {
 public:
  // False when a request is already waiting.
  bool TrySend() {
    std::function<void()> waker;
    {
      std::lock_guard lock(mu_);
      if (pending_) return false;
      pending_ = true;
      waker = waker_;
    }
    if (waker) waker();
    return true;
  }
  bool TryReceive() {
    std::lock_guard lock(mu_);
    bool had = pending_;
    pending_ = false;
    return had;
  }
  // Called (without the queue's lock) whenever a request arrives.
  void SetWaker(std::function<void()> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
  }

 private:
  std::mutex mu_;
  bool pending_ = false;
  std::function<void()> waker_;
};

}  // namespace vuzel
