#include "web/host_guard.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "base/strings.h"
#include "config/bind_address.h"
#include "http/request.h"
#include "http/respond.h"
#include "http/response.h"

namespace vuzel {

namespace {

constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool IsPort(std::string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A Host value without its port: the name, or the address inside the brackets.
struct HostPart {
  std::string_view name;
  bool bracketed = false;
};

std::optional<HostPart> SplitHost(std::string_view host) {
  HostPart part{host, false};
  if (!host.empty() && host.front() == '[') {
    const size_t end = host.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    part.name = host.substr(1, end - 1);
    std::string_view rest = host.substr(end + 1);
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return std::nullopt;
    part.bracketed = true;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!IsPort(host.substr(colon + 1))) return std::nullopt;
    part.name = host.substr(0, colon);
  }
  return part;
}

// Lower case without one trailing dot, the form names are compared in.
std::string ComparableName(std::string_view name) {
  std::string lower = ToLowerASCII(name);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower;
}

// An address in the form it must have inside a Host: IPv4 bare, IPv6 in brackets, and no zone,
// which names an interface rather than an address.
std::optional<IPAddr> AddressLiteral(const HostPart& part) {
  auto addr = ParseIPAddr(part.name);
  if (!addr.ok() || addr->is4 == part.bracketed || !addr->zone.empty()) return std::nullopt;
  return *addr;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsDNSName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostNameLength) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
        label.back() == '-' || !std::all_of(label.begin(), label.end(), IsNameChar)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (host.empty()) return true;
  const auto part = SplitHost(host);
  if (!part) return false;
  if (!part->bracketed && ComparableName(part->name) == "localhost") return true;
  const auto addr = AddressLiteral(*part);
  return addr && addr->IsLoopback();
}

bool isAllowedHost(std::string_view host, bool lan, const std::vector<std::string>& names) {
  if (isLoopbackHost(host)) return true;
  const auto part = SplitHost(host);
  if (!part) return false;
  if (!part->bracketed) {
    const std::string name = ComparableName(part->name);
    if (!name.empty() && std::any_of(names.begin(), names.end(), [&](const std::string& n) {
          return ComparableName(n) == name;
        })) {
      return true;
    }
  }
  return lan && AddressLiteral(*part).has_value();
}

std::vector<std::string> machineHostNames() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  const std::string full = ComparableName(buf);
  if (!IsDNSName(full)) return {};
  const std::string first = full.substr(0, full.find('.'));
  std::vector<std::string> names{full};
  if (first != full) names.push_back(first);
  if (first + ".local" != full) names.push_back(first + ".local");
  return names;
}

Result<std::string> NormalizeAllowedHost(std::string_view text) {
  const std::string trimmed(TrimSpace(text));
  const std::string name = ComparableName(trimmed);
  if (!IsDNSName(name)) {
    return Error::Invalid(fmt::format(
        "許可するホスト名が不正です（http:// やポート番号を付けず、名前だけを書いてください）: {}",
        trimmed));
  }
  return name;
}

http::HandlerFunc HostGuard(std::shared_ptr<ConfigStore> config, http::HandlerFunc next) {
  // The chain is built once per listener, and a change of bind address restarts the process, so
  // the address read here is the one being listened on. Only an address open to the network
  // widens the names; one that does not parse keeps the loopback rule.
  const std::string bindAddress = config->Snapshot()->BindAddress;
  auto normalized = NormalizeBindAddress(bindAddress);
  auto addr = normalized.ok() ? ParseIPAddr(*normalized) : Result<IPAddr>(normalized.error());
  const bool lan = addr.ok() && addr->IsUnspecified();
  std::vector<std::string> names = lan ? machineHostNames() : std::vector<std::string>{};
  return [store = std::move(config), next = std::move(next), lan, names = std::move(names)](
             http::ResponseWriter& w, http::Request& r) {
    // The user's list is read per request, so that a saved change needs no restart.
    if (isAllowedHost(r.host, lan, names) ||
        isAllowedHost(r.host, false, store->Snapshot()->AllowedHosts)) {
      next(w, r);
      return;
    }
    w.Header().Set("Cache-Control", "no-store");
    http::WriteText(w, 403, lan ? kUnknownHostMessage : kForeignHostMessage);
  };
}

}  // namespace vuzel
