/*
 * Works on path text alone, except that AbsPath asks the system for the working directory. Joins,
 * directory parts and relative paths all go through CleanPath, which lets RelPath compare two
 * paths element by element. IsSafeSubpath then judges containment from the shape of RelPath's
 * answer.
 */
#include "base/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vuzel {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Length of `out` that a ".." may not back up over: the leading "/" or leading ".." elements.
  size_t dotdot = out.size();
  size_t r = 0;
  const size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last element with its slash: "a/b" is cut at index 1 to "a". In "/a" the walk
        // stops at dotdot, which is 1, so the leading "/" stays.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        // A relative path with nothing left to drop keeps the "..". Moving dotdot past it stops a
        // later ".." from removing it, so "../.." stays whole.
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // Without this case the joining slash would turn a relative `b` into a rooted path.
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a).push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  return JoinPath(JoinPath(a, b), c);
}

// The result is a view into the caller's text or a literal, so it must not be used after that text
// is gone.
std::string_view PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // The slash stays in dir so that "/a" gives "/"; without it the empty text would clean to ".".
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return CleanPath(dir);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer is too small: it doubles from 4096 bytes up to 1 MiB, and any other
    // error ends the attempt.
    if (errno != ERANGE || buf.size() >= (1u << 20)) return Error::FromErrno("getwd", "", errno);
    buf.resize(buf.size() * 2);
  }
  return JoinPath(buf.data(), path);
}

std::optional<std::string> RelPath(std::string_view basePath, std::string_view targetPath) {
  std::string base = CleanPath(basePath);
  std::string targ = CleanPath(targetPath);
  if (targ == base) return ".";
  // "." has no element to climb out of; as empty text it makes "a" relative to "." come out as
  // "a".
  if (base == ".") base.clear();
  const bool baseRooted = !base.empty() && base[0] == '/';
  const bool targRooted = !targ.empty() && targ[0] == '/';
  if (baseRooted != targRooted) return std::nullopt;

  // Walk both to the first element where they differ.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // A ".." left in the base stands for a folder whose name the text does not tell, so no way back
  // down can be written.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    // Elements of the base are left: climb out of each before going down.
    std::string out = "..";
    // From "/a/b/c" to "/a/d", b0 is 3; the one slash in "b/c" extends ".." to "../..", and the
    // rest of the target makes "../../d".
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) out.append("/").append(targ, t0, std::string::npos);
    return out;
  }
  return targ.substr(t0);
}

bool IsSafeSubpath(std::string_view base, std::string_view target, bool allowEqual) {
  std::optional<std::string> rel = RelPath(base, target);
  if (!rel) return false;
  if (*rel == ".") return allowEqual;
  if (*rel == ".." || rel->starts_with("../")) return false;
  return true;
}

}  // namespace vuzel
