// The guard against DNS rebinding: a request must name this server in its Host header by a name
// that no outside web page can make its own, so that a page whose host name resolves to this
// machine cannot read the library or change settings as a same-origin page.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config_store.h"
#include "http/response.h"

namespace vuzel {

// Whether a Host value names this machine: "localhost" (any letter case, one trailing dot
// allowed), an IPv4 address in 127.0.0.0/8 or the bracketed IPv6 loopback "[::1]", each with or
// without a ":port". An empty value (an HTTP/1.0 request without Host) names no other site either.
bool isLoopbackHost(std::string_view host);

// Whether a Host value may reach the server. Always: the loopback names above and the names in
// `names` (compared without letter case and one trailing dot). While listening on the network
// (`lan`) also any IP address literal (IPv4, or IPv6 in brackets), with or without a ":port":
// a rebinding page always has a name of its own.
bool isAllowedHost(std::string_view host, bool lan, const std::vector<std::string>& names);

// The names this machine answers to on the network: its host name as the system gives it, the
// first label of that name, and that label with ".local" (mDNS), in lower case.
std::vector<std::string> machineHostNames();

// The guard against DNS rebinding, outermost: a Host naming this machine while listening on
// loopback only, or any name of this machine or of the user's list when open to the network.
http::HandlerFunc HostGuard(std::shared_ptr<ConfigStore> config, http::HandlerFunc next);

// One entry of the user's list of host names (`allowed_hosts`): trimmed, lower case, without a
// trailing dot. Refuses what is not a plain DNS name: a port, a scheme, a path, a wildcard.
Result<std::string> NormalizeAllowedHost(std::string_view text);

// The refusal text for any other Host while listening on loopback only.
inline constexpr std::string_view kForeignHostMessage =
    "このサーバーはこの端末からのアクセスのみ受け付けています。localhost、127.0.0.1 または "
    "[::1] のアドレスで開いてください";

// The refusal text for an unknown Host while listening on the network.
inline constexpr std::string_view kUnknownHostMessage =
    "このホスト名ではアクセスできません。IPアドレスかこの端末の名前で開くか、設定の"
    "「許可するホスト名」に追加してください";

}  // namespace vuzel
