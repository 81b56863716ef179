/*
 * Decodes percent-escapes through Boost.URL and escapes high bytes by hand. Both decoders share
 * one helper and differ just in how they treat '+'.
 */
#include "http/escaping.h"

#include <boost/url/pct_string_view.hpp>

namespace vuzel::http {

namespace {

std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  // The text is validated before decoding, so "%4" or "%zz" gives nullopt and not a half-decoded
  // string.
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_is_space;
  return pct->decode(opts);
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

// Hand-written: a Location value may already hold escapes, and its "%" must stay as it is.
std::string HexEscapeNonASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // UTF-8 "é" (bytes C3 A9) becomes "%C3%A9".
    if (c >= 0x80) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vuzel::http
