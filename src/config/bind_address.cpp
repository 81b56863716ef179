/*
 * Turns the text of a listen address into bytes, decides whether the server may bind to it, and
 * writes it back in one canonical form. The first separator in the text picks the IPv4 or the IPv6
 * parser; the IPv6 one hands a dotted tail to the IPv4 field parser. Normalising then folds
 * IPv4-in-IPv6 to plain IPv4 before the loopback and unspecified tests, so equivalent spellings
 * give the same answer and the same text.
 */
#include "config/bind_address.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/go_text.h"
#include "base/json_reader.h"
#include "base/strings.h"

namespace vuzel {

namespace {

// A non-empty `at` quotes the rest of the text from where parsing stopped; without it the message
// names the whole input alone.
Error AddrError(std::string_view in, std::string_view msg, std::string_view at = {}) {
  if (!at.empty()) {
    return Errorf("ParseAddr({}): {} (at {})", QuoteText(in), msg, QuoteText(at));
  }
  return Errorf("ParseAddr({}): {}", QuoteText(in), msg);
}

// Dotted decimal with exactly four fields, no leading zeros, each at most 255. `in` is the whole
// text for messages; `s` the part holding the IPv4 address.
Status ParseIPv4Fields(std::string_view in, std::string_view s, uint8_t* fields) {
  int val = 0;
  int pos = 0;
  int digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      // The field so far is a lone "0", so "0" passes but "01" fails at its second digit.
      if (digits == 1 && val == 0) return AddrError(in, "IPv4 field has octet with leading zero");
      val = val * 10 + (c - '0');
      ++digits;
      if (val > 255) return AddrError(in, "IPv4 field has value >255");
    } else if (c == '.') {
      // The i == 0 test must come first, as it keeps s[i - 1] within the text.
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return AddrError(in, "IPv4 field must have at least one digit", s.substr(i));
      }
      if (pos == 3) return AddrError(in, "IPv4 address too long");
      fields[pos++] = static_cast<uint8_t>(val);
      val = 0;
      digits = 0;
    } else {
      return AddrError(in, "unexpected character", s.substr(i));
    }
  }
  // A dot stores the field before it, so three dots leave the fourth field still in val. An empty
  // text ends up here as too short.
  if (pos < 3) return AddrError(in, "IPv4 address too short");
  fields[3] = static_cast<uint8_t>(val);
  return Ok();
}

Result<IPAddr> ParseIPv6(std::string_view in) {
  std::string_view s = in;
  IPAddr ip;
  // The zone is cut off at the first "%" before any group is read, so its characters never reach
  // the hex parser.
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    ip.zone = std::string(s.substr(pct + 1));
    s = s.substr(0, pct);
    if (ip.zone.empty()) return AddrError(in, "zone must be a non-empty string");
  }
  // Byte index at which "::" stood, or -1 while none has been seen; the zeros are inserted there
  // once all groups are read.
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    // A bare "::" is complete: the bytes start out as zeros.
    if (s.empty()) return ip;
  }
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      char c = s[off];
      if (c >= '0' && c <= '9') {
        acc = (acc << 4) + static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        acc = (acc << 4) + static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        acc = (acc << 4) + static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      if (off > 3) return AddrError(in, "each group must have 4 or less digits", s);
      if (acc > 0xFFFF) return AddrError(in, "IPv6 field has value >=2^16", s);
    }
    if (off == 0) {
      return AddrError(in, "each colon-separated field must have at least one digit", s);
    }
    // The digits just read were the first decimal field, not a hex group. s has not moved past
    // them yet, so the IPv4 parser can read them again from their start.
    if (off < s.size() && s[off] == '.') {
      // Without "::" nothing can fill a gap, so the four IPv4 bytes must start at byte 12.
      if (ellipsis < 0 && i != 12) {
        return AddrError(in, "embedded IPv4 address must replace the final 2 fields of the address",
                         s);
      }
      if (i + 4 > 16) {
        return AddrError(
            in, "too many hex fields to fit an embedded IPv4 at the end of the address", s);
      }
      if (Status st = ParseIPv4Fields(in, s, &ip.bytes[static_cast<size_t>(i)]); !st) {
        return st.error();
      }
      s = {};
      i += 4;
      break;
    }
    // Groups are stored high byte first, two bytes each, so i stays even.
    ip.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(acc >> 8);
    ip.bytes[static_cast<size_t>(i) + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return AddrError(in, "unexpected character, want colon", s);
    if (s.size() == 1) return AddrError(in, "colon must be followed by more characters", s);
    s.remove_prefix(1);
    // A second colon right after the first marks the gap; a text may end with it, as in "fe80::",
    // while a single final colon was refused above.
    if (s[0] == ':') {
      if (ellipsis >= 0) return AddrError(in, "multiple :: in address", s);
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text is left when all 16 bytes were filled early, as by a ninth group.
  if (!s.empty()) return AddrError(in, "trailing garbage after address", s);
  if (i < 16) {
    if (ellipsis < 0) return AddrError(in, "address string too short");
    int n = 16 - i;
    // Moves the groups behind the gap to the end, last byte first because the two ranges can
    // overlap. For "fe80::1", i is 4, ellipsis 2 and n 12: bytes 2-3 go to 14-15 and bytes 2-13
    // become zero.
    for (int j = i - 1; j >= ellipsis; --j) {
      ip.bytes[static_cast<size_t>(j + n)] = ip.bytes[static_cast<size_t>(j)];
    }
    std::fill(ip.bytes.begin() + ellipsis, ip.bytes.begin() + ellipsis + n, 0);
  } else if (ellipsis >= 0) {
    return AddrError(in, "the :: must expand to at least one field of zeros", s);
  }
  return ip;
}

constexpr std::array<uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

bool IPAddr::Is4In6() const {
  return !is4 && std::equal(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), bytes.begin());
}

// The IPv4 result is built afresh and carries no zone; any other address is returned unchanged,
// zone included.
IPAddr IPAddr::Unmap() const {
  if (!Is4In6()) return *this;
  IPAddr v4;
  v4.is4 = true;
  std::copy(bytes.begin() + 12, bytes.end(), v4.bytes.begin());
  return v4;
}

bool IPAddr::IsLoopback() const {
  IPAddr a = Unmap();
  if (a.is4) return a.bytes[0] == 127;
  for (size_t i = 0; i < 15; ++i) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[15] == 1;
}

bool IPAddr::IsUnspecified() const {
  // A zoned "::" is not the unspecified address.
  if (!zone.empty()) return false;
  // IPv4 fills just four bytes, so the rest of the array is not looked at.
  size_t n = is4 ? 4 : 16;
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<long>(n),
                     [](uint8_t b) { return b == 0; });
}

std::string IPAddr::String() const {
  if (is4) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  std::string out;
  if (Is4In6()) {
    out = fmt::format("::ffff:{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
  } else {
    auto group = [&](int g) {
      return static_cast<unsigned>(bytes[static_cast<size_t>(2 * g)] << 8 |
                                   bytes[static_cast<size_t>(2 * g + 1)]);
    };
    // The first longest run of at least two zero groups becomes "::".
    int zero_start = -1;
    // Starting at 1 with a strict comparison leaves a lone zero group written out and keeps the
    // first of equally long runs. 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3.
    int zero_len = 1;
    for (int g = 0; g < 8; ++g) {
      int h = g;
      while (h < 8 && group(h) == 0) ++h;
      if (h - g > zero_len) {
        zero_start = g;
        zero_len = h - g;
      }
    }
    for (int g = 0; g < 8; ++g) {
      if (g == zero_start) {
        out += "::";
        // Stops on the run's last group, since the loop's own increment takes the final step.
        g += zero_len - 1;
        continue;
      }
      // The group after "::" takes no colon of its own. With no run, zero_start + zero_len is 0,
      // which the g > 0 test already excludes.
      if (g > 0 && g != zero_start + zero_len) out += ':';
      out += fmt::format("{:x}", group(g));
    }
  }
  if (!zone.empty()) {
    out += '%';
    out += zone;
  }
  return out;
}

Result<IPAddr> ParseIPAddr(std::string_view text) {
  for (char c : text) {
    if (c == '.') {
      IPAddr ip;
      ip.is4 = true;
      if (Status s = ParseIPv4Fields(text, text, ip.bytes.data()); !s) return s.error();
      return ip;
    }
    if (c == ':') return ParseIPv6(text);
    if (c == '%') return AddrError(text, "missing IPv6 address");
  }
  return AddrError(text, "unable to parse IP");
}

// Trimming comes first so that the empty test, the name test and the bracket test see the bare
// text. The result can be passed in again and comes back the same, which the callers that
// normalise repeatedly rely on.
Result<std::string> NormalizeBindAddress(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty() || json::KeyEquals(s, "localhost")) return std::string(kDefaultBindAddress);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  auto parsed = ParseIPAddr(s);
  if (!parsed.ok()) {
    return Wrapf(parsed.error(),
                 "bind_address は IP アドレスで指定してください（例: 127.0.0.1, 0.0.0.0）: {}",
                 parsed.error().message());
  }
  IPAddr addr = parsed->Unmap();
  if (addr.IsLoopback() || addr.IsUnspecified()) return addr.String();
  return Errorf(
      "bind_address に特定の IP アドレス ({}) は指定できません。待受は {}（この端末のみ）または "
      "0.0.0.0 / ::（LAN公開）から選択し、インターフェース単位の制限はファイアウォールまたは"
      "リバースプロキシで行ってください",
      addr.String(), kDefaultBindAddress);
}

// An empty text counts as loopback because it normalises to the default address.
bool IsLoopbackBind(std::string_view text) {
  auto normalized = NormalizeBindAddress(text);
  if (!normalized.ok()) return false;
  auto parsed = ParseIPAddr(*normalized);
  return parsed.ok() && parsed->IsLoopback();
}

}  // namespace vuzel
