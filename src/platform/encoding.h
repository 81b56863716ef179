// Text from outside programs: their output may be UTF-8 or, from tools written for Japanese
// Windows, Shift-JIS.
#pragma once

#include <string>
#include <string_view>

namespace vuzel {

// UTF-8 as it is; otherwise Shift-JIS (CP932) decoded to UTF-8; when that fails too, the bytes
// with every invalid UTF-8 sequence removed.
std::string DecodeOutput(std::string_view bytes);

}  // namespace vuzel
