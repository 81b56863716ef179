// HTTP header fields: an ordered multi-map with case-insensitive names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vuzel::http {

struct HeaderField {
  std::string name;
  std::string value;
};

class Headers {
 public:
  // First value of the field, or empty.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<HeaderField>& fields() const { return fields_; }
  void clear() { fields_.clear(); }

 private:
  std::vector<HeaderField> fields_;
};

// RFC 7230 token characters (header names, cookie names, methods).
bool IsTokenChar(unsigned char c);

// MIME token characters (RFC 2045: media types and their parameters); unlike HTTP tokens, braces
// are allowed.
bool IsMimeTokenChar(char c);
// Takes the leading run of MIME token characters off `s`.
std::string_view ConsumeMimeToken(std::string_view& s);

}  // namespace vuzel::http
