/*
 * Keeps header fields in a vector in insertion order and finds them by linear search, ignoring
 * ASCII case. Add may leave several fields of one name; Set reduces them to one and Del removes
 * them all. The token functions at the end hold no state and serve parsing.
 */
#include "http/headers.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace vuzel::http {

// An empty result can also mean a field with an empty value; Has tells the two apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFoldASCII(f.name, name)) return f.value;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFoldASCII(f.name, name)) out.push_back(f.value);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const HeaderField& f) { return EqualFoldASCII(f.name, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Keep the position of the first field of that name so that answers stay stable.
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const HeaderField& f) { return EqualFoldASCII(f.name, name); });
  if (it == fields_.end()) {
    Add(name, value);
    return;
  }
  // With A:1, B:2, a:3, setting "a" to 9 leaves A:9, B:2: the first field keeps its place and
  // spelling.
  it->value.assign(value);
  fields_.erase(std::remove_if(std::next(it), fields_.end(),
                               [&](const HeaderField& f) { return EqualFoldASCII(f.name, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.push_back(HeaderField{std::string(name), std::string(value)});
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const HeaderField& f) { return EqualFoldASCII(f.name, name); }),
                fields_.end());
}

bool IsTokenChar(unsigned char c) {
  // Controls, space, DEL and bytes from 0x80 up fail here; the switch then rules out the
  // separators.
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

bool IsMimeTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// "text/html" yields "text" and leaves "/html". The result points into the same storage as `s`,
// and is empty when no token character leads.
std::string_view ConsumeMimeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsMimeTokenChar(s[n])) ++n;
  std::string_view tok = s.substr(0, n);
  s.remove_prefix(n);
  return tok;
}

}  // namespace vuzel::http
