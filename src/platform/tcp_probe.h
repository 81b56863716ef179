// Whether something accepts TCP connections at an address.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace vuzel {

// Connects to "host:port" ("[v6]:port" for IPv6; numeric hosts only) within `timeout` and closes
// the connection at once without sending anything. True when the connection succeeded; false
// without any attempt when the port is not a decimal number from 1 to 65535.
bool ProbeTCP(const std::string& address, std::chrono::milliseconds timeout);

// Whether a listener could be opened at "host:port" now: binds a socket there and closes it. The
// socket shares the port the way this server's own listener does (SO_REUSEPORT), so our own
// listener does not count against it, while another program's does. The error carries the
// system's reason.
Status CheckListenable(const std::string& address);

}  // namespace vuzel
