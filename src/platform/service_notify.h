// Messages to the service manager (systemd's notification socket, $NOTIFY_SOCKET), so that a
// supervised instance can hand its place to the instance it starts on a restart.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vuzel {

// Sends one state datagram such as "MAINPID=1234"; nothing happens (and success is reported)
// when the program does not run under a service manager.
Status NotifyServiceManager(std::string_view state);

}  // namespace vuzel
