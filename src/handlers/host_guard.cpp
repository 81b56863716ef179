#include "handlers/host_guard.h"

#include <string>

#include "config/bind_address.h"
#include "handlers/handler.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"
#include "util/strings.h"

namespace vuzel {

namespace {

bool IsPort(std::string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (host.empty()) return true;
  std::string_view name = host;
  bool bracketed = false;
  if (host.front() == '[') {
    const size_t end = host.find(']');
    if (end == std::string_view::npos) return false;
    name = host.substr(1, end - 1);
    std::string_view rest = host.substr(end + 1);
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return false;
    bracketed = true;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!IsPort(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  if (!bracketed) {
    std::string lower = ToLowerASCII(name);
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    if (lower == "localhost") return true;
  }
  auto addr = ParseIPAddr(name);
  // Brackets hold IPv6 only, and a zone names an interface rather than this machine's address.
  return addr.ok() && addr->is4 != bracketed && addr->zone.empty() && addr->IsLoopback();
}

http::HandlerFunc Handler::HostMiddleware(http::HandlerFunc next) {
  // The chain is built once per listener, and a change of bind address restarts the process, so
  // the address read here is the one being listened on.
  const std::string bindAddress = config_->Snapshot()->BindAddress;
  // Only an address open to the network lifts the guard; one that does not parse keeps it.
  auto normalized = NormalizeBindAddress(bindAddress);
  auto addr = normalized.ok() ? ParseIPAddr(*normalized) : Result<IPAddr>(normalized.error());
  if (addr.ok() && addr->IsUnspecified()) return next;
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (isLoopbackHost(r.host)) {
      next(w, r);
      return;
    }
    w.Header().Set("Cache-Control", "no-store");
    http::WriteText(w, 403, kForeignHostMessage);
  };
}

}  // namespace vuzel
