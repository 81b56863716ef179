/*
 * Both console streams go through one write loop under one mutex, so texts from different threads
 * do not mix, even across the two streams.
 */
#include "base/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vuzel {

namespace {
std::mutex& ConsoleMutex() {
  static std::mutex mu;
  return mu;
}

void WriteAll(int fd, std::string_view text) {
  std::lock_guard lock(ConsoleMutex());
  // A pipe may accept only part of the text; the rest is tried again, and a failure other than
  // EINTR drops it silently.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void ConsoleOut(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void ConsoleErr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace vuzel
