// The listen address of the server: parsing of IP address texts, the bind-address rule
// (loopback or unspecified only) and the canonical text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

inline constexpr std::string_view kDefaultBindAddress = "127.0.0.1";

// An IPv4 or IPv6 address; an IPv6 address may carry a zone ("fe80::1%eth0").
struct IPAddr {
  bool is4 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four bytes
  std::string zone;

  bool Is4In6() const;
  // An IPv4 address written in IPv6 form (::ffff:a.b.c.d) as the plain IPv4 address.
  IPAddr Unmap() const;
  bool IsLoopback() const;
  bool IsUnspecified() const;
  // Dotted IPv4; IPv6 in the RFC 5952 form with "%zone" appended.
  std::string String() const;
};

// Parses an address text. Failures read `ParseAddr("x"): unable to parse IP` and the like.
Result<IPAddr> ParseIPAddr(std::string_view text);

// "localhost" and an empty text give 127.0.0.1; brackets are removed; only loopback and
// unspecified addresses are accepted, in canonical text form.
Result<std::string> NormalizeBindAddress(std::string_view text);
// Whether the normalised address is a loopback address (false for an invalid one).
bool IsLoopbackBind(std::string_view text);

}  // namespace vuzel
