// Whether something accepts TCP connections at an address.
#pragma once

#include <chrono>
#include <string>

namespace vuzel {

// Connects to "host:port" ("[v6]:port" for IPv6; numeric hosts only) within `timeout` and closes
// the connection at once without sending anything. True when the connection succeeded; false
// without any attempt when the port is not a decimal number from 1 to 65535.
bool ProbeTCP(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace vuzel
