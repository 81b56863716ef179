/*
 * Turns a double into its shortest round-trip text, reading the exponent of the scientific form to
 * choose between that form and plain notation.
 */
#include "base/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vuzel {

std::string FormatFloatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  const size_t e = s.find('e');
  const int exp = std::atoi(s.c_str() + e + 1);
  // 123456 has exponent 5 and stays plain; 1000000 has exponent 6 and becomes "1e+06".
  if (exp < -4 || exp >= 6) {
    // Two exponent digits at least, as "1e+06".
    std::string mantissa = s.substr(0, e);
    const char sign = exp < 0 ? '-' : '+';
    std::string digits = std::to_string(std::abs(exp));
    if (digits.size() < 2) digits.insert(0, "0");
    return mantissa + "e" + sign + digits;
  }
  // Only exponents from -4 to 5 get here, so the plain form is short and fits buf.
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace vuzel
