// The guard against DNS rebinding: while the server listens on loopback only, a request must name
// this machine in its Host header, so that a web page whose own host name resolves to 127.0.0.1
// cannot read the library or change settings as a same-origin page.
#pragma once

#include <string_view>

namespace vuzel {

// Whether a Host value names this machine: "localhost" (any letter case, one trailing dot
// allowed), an IPv4 address in 127.0.0.0/8 or the bracketed IPv6 loopback "[::1]", each with or
// without a ":port". An empty value (an HTTP/1.0 request without Host) names no other site either.
bool isLoopbackHost(std::string_view host);

// The refusal text for any other Host.
inline constexpr std::string_view kForeignHostMessage =
    "このサーバーはこの端末からのアクセスのみ受け付けています。localhost、127.0.0.1 または "
    "[::1] のアドレスで開いてください";

}  // namespace vuzel
