/*
 * Builds a complete time-stamped line in memory, then sends it to standard error under one mutex
 * that all callers share.
 */
#include "base/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

namespace vuzel {

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return buf;
}

void LogLine(std::string_view message) {
  std::string line = LogTimestamp();
  line += ' ';
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per line so that lines from several threads never mix.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const char* p = line.data();
  size_t left = line.size();
  // write may accept only part of the line, so the loop goes on from the first unsent byte. On an
  // error the rest is dropped.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vuzel
