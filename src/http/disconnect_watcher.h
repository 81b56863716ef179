// Cancels request contexts when their client hangs up. One thread watches every socket whose
// handler asked for its context; it only looks for hang-up events and never reads, so pipelined
// requests stay in the socket.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/context.h"

namespace vuzel::http {

class DisconnectWatcher {
 public:
  DisconnectWatcher() = default;
  ~DisconnectWatcher();
  DisconnectWatcher(const DisconnectWatcher&) = delete;
  DisconnectWatcher& operator=(const DisconnectWatcher&) = delete;

  // Cancels `ctx` when the peer of `fd` closes or the socket fails. Returns an id for Unwatch; 0
  // when the socket could not be watched.
  uint64_t Watch(int fd, ContextPtr ctx);
  // Must be called before `fd` is closed.
  void Unwatch(uint64_t id, int fd);

 private:
  bool StartLocked();
  void Loop();

  std::mutex mu_;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  std::unordered_map<uint64_t, ContextPtr> watched_;
  uint64_t next_id_ = 1;
};

}  // namespace vuzel::http
