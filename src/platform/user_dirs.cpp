/*
 * Looks up per-user directories from the environment, treating an empty variable like an unset
 * one. Only the home lookup falls back to the password database; when nothing is found, the caller
 * gets an Error.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vuzel {

namespace {
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

Result<std::string> UserConfigDir() {
  std::string dir = Getenv("XDG_CONFIG_HOME");
  if (dir.empty()) {
    dir = Getenv("HOME");
    if (dir.empty()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return dir + "/.config";
  }
  if (dir[0] != '/') return Error("path in $XDG_CONFIG_HOME is relative");
  return dir;
}

Result<std::string> UserHomeDir() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit; 16384 bytes is then the first guess.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc;
  // ERANGE means the entry did not fit, so the buffer doubles (16384, 32768, ...) until it holds
  // at least 1 MiB.
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return Error("$HOME is not defined");
}

}  // namespace vuzel
