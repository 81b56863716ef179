// Lexical path operations on the platform's path texts ("/" separated; a "\" is an ordinary name
// character here) and the containment test that every operation below a root relies on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vuzel {

// Shortest equivalent path by lexical processing only: repeated separators collapse, "."
// elements drop, a name followed by ".." goes away, ".." at the start of a rooted path is
// dropped, and a trailing separator is removed. The empty path cleans to ".".
std::string CleanPath(std::string_view path);
// The non-empty elements joined with "/" and cleaned; empty when both are empty.
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);
// The last element ("." for an empty path, "/" for only slashes); trailing slashes are ignored.
std::string_view PathBase(std::string_view path);
// Everything but the last element, cleaned ("." when there is no directory part, "/" for "/").
std::string DirPath(std::string_view path);
bool IsAbsPath(std::string_view path);
// The cleaned absolute form, relative paths taken against the working directory.
Result<std::string> AbsPath(std::string_view path);
// The path of `target` relative to `base` after cleaning both, nullopt when there is none (one
// absolute and the other relative, or a base that climbs with ".." where the target does not).
std::optional<std::string> RelPath(std::string_view base, std::string_view target);

// True when `target` lies lexically below `base` (or equals it and allowEqual is set). No link is
// resolved: an element whose name merely begins with ".." (such as "..photos") is inside.
bool IsSafeSubpath(std::string_view base, std::string_view target, bool allowEqual);

// A NUL byte would silently cut the path short at every system call.
inline bool HasNulByte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace vuzel
