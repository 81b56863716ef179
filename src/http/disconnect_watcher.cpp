#include "http/disconnect_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vuzel::http {

namespace {
// The event id of the stop descriptor; watch ids start at 1.
constexpr uint64_t kStopId = 0;
}  // namespace

DisconnectWatcher::~DisconnectWatcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool DisconnectWatcher::StartLocked() {
  if (thread_.joinable()) return true;
  if (epoll_fd_ < 0) epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (stop_fd_ < 0) stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || stop_fd_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kStopId;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd_, &ev) != 0 && errno != EEXIST) return false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

uint64_t DisconnectWatcher::Watch(int fd, ContextPtr ctx) {
  std::lock_guard lock(mu_);
  if (!StartLocked()) return 0;
  uint64_t id = next_id_++;
  epoll_event ev{};
  // One shot: after a hang-up the socket stays in that state, and one cancellation is enough.
  ev.events = EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watched_.emplace(id, std::move(ctx));
  return id;
}

void DisconnectWatcher::Unwatch(uint64_t id, int fd) {
  if (id == 0) return;
  std::lock_guard lock(mu_);
  watched_.erase(id);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void DisconnectWatcher::Loop() {
  epoll_event events[16];
  std::vector<ContextPtr> fired;
  for (;;) {
    int n = ::epoll_wait(epoll_fd_, events, 16, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    {
      std::lock_guard lock(mu_);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kStopId) return;
        auto it = watched_.find(events[i].data.u64);
        if (it == watched_.end()) continue;  // already unwatched: the request has ended
        fired.push_back(std::move(it->second));
        watched_.erase(it);
      }
    }
    // Cancel outside the lock: callbacks may be slow to return.
    for (auto& ctx : fired) ctx->Cancel();
    fired.clear();
  }
}

}  // namespace vuzel::http
