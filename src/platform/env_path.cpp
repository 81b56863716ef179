/*
 * Merges the user's custom directories with PATH and looks up programs in them. GetRecognizedPaths
 * builds the ordered list without duplicates, BuildEnhancedPathString joins it, and
 * BuildEnhancedEnv puts the result into a child's environment. ResolveExecutable takes the custom
 * directories directly and falls back to LookPath on the process's own PATH. The file system and
 * environment are read anew on each call; nothing is cached.
 */
#include "platform/env_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/path.h"
#include "base/strings.h"

extern char** environ;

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
  // Only the text is normalised, symbolic links are not consulted: "/opt/tools/" and "../bin/x"
  // give "/opt/bin/x".
  std::string joined = dir.empty() ? name : dir + "/" + name;
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

}  // namespace

std::string LookPath(const std::string& name, std::string_view pathList) {
  // Any of the three execute bits is enough; whether this process itself may run the file is not
  // checked.
  auto executable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  for (const std::string& dir : Split(pathList, ":")) {
    // Relative elements (empty means the current directory) are skipped: a program picked up from
    // whatever folder the server runs in is not what the user asked for.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = JoinPath(dir, name);
    if (executable(candidate)) return candidate;
  }
  return "";
}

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
    // Duplicates are found by exact text, so "/opt/a" and "/opt/a/" both stay. Custom paths go in
    // first: with " /opt/a " custom and PATH "/opt/a:/usr/bin", the result is "/opt/a" as custom
    // and "/usr/bin" as system.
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

std::string BuildEnhancedPathString(const std::vector<std::string>& customPaths) {
  std::string out;
  for (const PathEntry& e : GetRecognizedPaths(customPaths)) {
    if (!out.empty()) out += ':';
    out += e.path;
  }
  return out;
}

std::vector<std::string> BuildEnhancedEnv(const std::vector<std::string>& customPaths,
                                          const std::vector<std::string>& base) {
  std::vector<std::string> env = base;
  if (env.empty()) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  }
  // Returning here leaves PATH exactly as it was, untrimmed and with its duplicates.
  if (customPaths.empty()) return env;
  const std::string enhanced = BuildEnhancedPathString(customPaths);
  auto nameOf = [](const std::string& entry) {
    // The view points into the entry, so it is valid only until that entry changes. An entry
    // without "=" counts as a name in full.
    return std::string_view(entry).substr(0, entry.find('='));
  };
  // The exact name first: on this platform "Path" and "PATH" are two variables, and the child
  // reads "PATH".
  auto it = std::find_if(env.begin(), env.end(),
                         [&](const std::string& e) { return nameOf(e) == "PATH"; });
  // Only without an exact "PATH" is another spelling taken: "Path=/bin" is then rewritten in place
  // and stays "Path".
  if (it == env.end()) {
    it = std::find_if(env.begin(), env.end(),
                      [&](const std::string& e) { return ToLowerASCII(nameOf(e)) == "path"; });
  }
  if (it == env.end()) {
    env.push_back("PATH=" + enhanced);
  } else {
    *it = std::string(nameOf(*it)) + "=" + enhanced;
  }
  return env;
}

std::string ResolveExecutable(const std::string& raw_name,
                              const std::vector<std::string>& customPaths) {
  if (raw_name.empty()) return "";
  std::string name(TrimSpace(raw_name));
  // Existence is enough here, so a directory or a file without an execute bit is returned too. An
  // absolute name that does not exist goes on to the searches below.
  if (!name.empty() && name.front() == '/' && Exists(name)) return name;
  const bool no_dot = name.find('.') == std::string::npos;
  for (const std::string& dir : customPaths) {
    std::string joined = JoinPath(dir, name);
    // Unlike LookPath, this asks for no execute bit and accepts relative directories. The bare
    // name wins over its extensions within one directory, and an earlier directory wins over a
    // later one.
    if (IsNonDir(joined)) return joined;
    if (no_dot) {
      for (const char* ext : {".exe", ".cmd", ".bat"}) {
        if (IsNonDir(joined + ext)) return joined + ext;
      }
    }
  }
  if (!name.empty()) {
    const char* path = std::getenv("PATH");
    // This searches the process's PATH, not the enhanced one, as the custom directories have
    // already been tried.
    if (std::string found = LookPath(name, path ? path : ""); !found.empty()) return found;
  }
  return name;
}

}  // namespace vuzel
