#include "sysutil/env_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "util/path.h"
#include "util/strings.h"

namespace vuzel {

namespace {

bool IsDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool IsNonDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Joined and cleaned lexically, like a platform path join.
std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string joined = dir.empty() ? name : dir + "/" + name;
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

// The POSIX executable search: a regular file with an execute bit in a PATH directory. A name
// with a slash is not searched.
std::string LookPath(const std::string& name) {
  auto executable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  for (const std::string& dir : Split(path, ":")) {
    // Relative elements (empty means the current directory) are skipped: a program picked up from
    // whatever folder the server runs in is not what the user asked for.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = JoinPath(dir, name);
    if (executable(candidate)) return candidate;
  }
  return "";
}

}  // namespace

void WriteJson(JsonWriter& w, const PathEntry& e) {
  w.BeginObject()
      .Member("path", e.path)
      .Member("source", e.source)
      .Member("exists", e.exists)
      .EndObject();
}

std::vector<PathEntry> GetRecognizedPaths(const std::vector<std::string>& customPaths) {
  std::vector<PathEntry> out;
  std::set<std::string> seen;
  for (const std::string& raw : customPaths) {
    std::string p(TrimSpace(raw));
    if (p.empty() || !seen.insert(p).second) continue;
    out.push_back({p, "custom", IsDir(p)});
  }
  const char* env = std::getenv("PATH");
  if (env != nullptr) {
    for (const std::string& part : Split(env, ":")) {
      std::string p(TrimSpace(part));
      if (p.empty() || !seen.insert(p).second) continue;
      out.push_back({p, "system", IsDir(p)});
    }
  }
  return out;
}

std::string ResolveExecutable(const std::string& raw_name,
                              const std::vector<std::string>& customPaths) {
  if (raw_name.empty()) return "";
  std::string name(TrimSpace(raw_name));
  if (!name.empty() && name.front() == '/' && Exists(name)) return name;
  const bool no_dot = name.find('.') == std::string::npos;
  for (const std::string& dir : customPaths) {
    std::string joined = JoinPath(dir, name);
    if (IsNonDir(joined)) return joined;
    if (no_dot) {
      for (const char* ext : {".exe", ".cmd", ".bat"}) {
        if (IsNonDir(joined + ext)) return joined + ext;
      }
    }
  }
  if (!name.empty()) {
    if (std::string found = LookPath(name); !found.empty()) return found;
  }
  return name;
}

}  // namespace vuzel
