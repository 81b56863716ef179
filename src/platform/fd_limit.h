// How many files the process may hold open.
#pragma once

namespace vuzel {

// Raises the soft RLIMIT_NOFILE to the hard limit, so that many connections and listings at once
// do not run out of descriptors; false when the limit could not be read or changed. Programs that
// the server starts inherit the raised limit.
bool RaiseOpenFileLimit();

}  // namespace vuzel
