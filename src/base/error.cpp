/*
 * Builds errors from errno values, keeping the number beside the text so that sys_errno can find
 * it through later wrapping.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace vuzel {

namespace {
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Lower-case first letter, the usual form inside a wrapped message.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}
}  // namespace

Error Error::FromErrno(std::string_view op, std::string_view path, int err) {
  Error e(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
  e.errno_ = err;
  return e;
}

Error Error::FromErrno(int err) {
  Error e(ErrnoText(err));
  e.errno_ = err;
  return e;
}

int Error::sys_errno() const {
  // Goes from the outermost error inward and stops at the first nonzero errno.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

}  // namespace vuzel
