// Whether a character is printable: letters, marks, numbers, punctuation, symbols and the ASCII
// space (the form that script escaping keeps as is).
#pragma once

namespace vuzel {

bool IsPrintableRune(char32_t r);

}  // namespace vuzel
