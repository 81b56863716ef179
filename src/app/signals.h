// Delivery of the interrupt and termination signals to a thread of the program: the signal handler
// only writes the signal number into a pipe, and a watcher thread calls back with it.
#pragma once

#include <functional>
#include <string_view>

namespace vuzel {

// Installs the handlers for SIGINT and SIGTERM (once per process) and starts a detached thread
// that calls `onSignal` with each signal number received.
void WatchTerminationSignals(std::function<void(int)> onSignal);

// "interrupt" and "terminated", as the log lines name them.
std::string_view SignalName(int sig);

}  // namespace vuzel
