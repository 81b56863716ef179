#include "http/headers.h"

#include <algorithm>

namespace vuzel::http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f.name, name)) out.push_back(f.value);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Keep the position of the first field of that name so that answers stay stable.
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); });
  if (it == fields_.end()) {
    Add(name, value);
    return;
  }
  it->value.assign(value);
  fields_.erase(
      std::remove_if(std::next(it), fields_.end(),
                     [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); }),
      fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.push_back(HeaderField{std::string(name), std::string(value)});
}

void Headers::Del(std::string_view name) {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(),
                     [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); }),
      fields_.end());
}

}  // namespace vuzel::http
