// Number texts in the forms the program's messages use.
#pragma once

#include <string>

namespace vuzel {

// The shortest text that reads back as `v`, in plain notation unless the decimal exponent is
// below -4 or at least 6 ("1e+06", "1.5e-05"); "NaN", "+Inf", "-Inf" for the special values.
std::string FormatFloatG(double v);

}  // namespace vuzel
