// A cancellation context for background jobs, outside calls and requests: cancelled by hand, by a
// deadline, or with its parent. Shared between threads through std::shared_ptr.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vuzel {

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Reason { kNone, kCanceled, kDeadlineExceeded };

  // A context that is never cancelled.
  static std::shared_ptr<Context> Background();
  static std::shared_ptr<Context> WithCancel(const std::shared_ptr<Context>& parent);
  static std::shared_ptr<Context> WithDeadline(const std::shared_ptr<Context>& parent,
                                               Clock::time_point deadline);
  static std::shared_ptr<Context> WithTimeout(const std::shared_ptr<Context>& parent,
                                              Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
  }

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void Cancel() { Finish(Reason::kCanceled); }
  bool Done() const;
  Reason reason() const;
  // "context canceled", "context deadline exceeded", or empty while running.
  std::string Err() const;
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Waits until cancelled or `timeout` passed; true when cancelled.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;

  // Runs `fn` once when the context ends (at once when it already has). The callback runs on the
  // cancelling thread and must not block. Returns an id for RemoveCallback.
  uint64_t OnDone(std::function<void()> fn);
  void RemoveCallback(uint64_t id);

 private:
  Context() = default;
  void Finish(Reason reason);
  void Attach(const std::shared_ptr<Context>& parent);
  static void StartTimer(const std::shared_ptr<Context>& ctx);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Reason reason_ = Reason::kNone;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks_;
  uint64_t next_id_ = 1;
  std::weak_ptr<Context> parent_;
  uint64_t parent_callback_ = 0;
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace vuzel
