/*
 * Moves SIGINT and SIGTERM out of the signal handler, through a pipe, onto an ordinary thread,
 * where the callback may take locks.
 */
#include "app/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace vuzel {

namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  // write may change errno, which the interrupted code could be about to read, so it is restored.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

void WatchTerminationSignals(std::function<void(int)> onSignal) {
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  std::thread([onSignal = std::move(onSignal)] {
    unsigned char b;
    while (true) {
      ssize_t n = ::read(g_signal_pipe[0], &b, 1);
      // An interrupted read is retried; end of file or another error ends the thread.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      onSignal(b);
    }
  }).detach();
}

std::string_view SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

}  // namespace vuzel
