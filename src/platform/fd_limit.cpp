/*
 * Lifts the soft descriptor limit to the hard one, which needs no special privilege.
 */
#include "platform/fd_limit.h"

#include <sys/resource.h>

namespace vuzel {

bool RaiseOpenFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur == lim.rlim_max) return true;
  lim.rlim_cur = lim.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace vuzel
