/*
 * Keeps one process-wide table from file extension to media type. Table() builds it on first use
 * from the built-in list and then the system's files; later registrations and lookups share it
 * under a reader-writer lock. Each entry is stored under its exact spelling and under its
 * lower-case form, together with the priority of its source, so a weaker source loaded later can't
 * displace a stronger one.
 */
#include "http/mime.h"
#include "http/headers.h"
#include "base/strings.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace vuzel::http {

namespace {

// The priorities of the three sources: registrations win over the built-in table, which wins over
// the system's list.
enum Priority { kSystem = 0, kBuiltin = 1, kRegistered = 2 };

struct BuiltinType {
  std::string_view ext;
  std::string_view type;
};

// The engine's defaults; the program registers its own front-end and media types on top.
constexpr BuiltinType kBuiltinTypes[] = {
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".wasm", "application/wasm"},
    {".xml", "text/xml; charset=utf-8"},
};

constexpr const char* kSystemTypeFiles[] = {"/etc/mime.types", "/etc/apache2/mime.types",
                                            "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

// A token or a quoted string; false when neither is there.
bool ConsumeValue(std::string_view& s) {
  if (s.empty()) return false;
  if (s[0] != '"') return !ConsumeMimeToken(s).empty();
  // Looks for the closing quote and steps over escaped characters, so that an escaped quote
  // doesn't end the string. A bare line break or a missing closing quote makes the value invalid.
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
    } else if (s[i] == '\r' || s[i] == '\n') {
      return false;
    }
  }
  return false;
}

// Validates "type/subtype; name=value..." and reports whether it carries a charset parameter.
bool ParseMediaType(std::string_view v, bool& has_charset) {
  has_charset = false;
  std::string_view base = v.substr(0, v.find(';'));
  // Cut before base is trimmed, so that rest begins exactly at the first ";" or is empty.
  std::string_view rest = v.substr(base.size());
  while (!base.empty() && IsSpace(base.back())) base.remove_suffix(1);
  base = TrimLeft(base);
  if (ConsumeMimeToken(base).empty()) return false;
  // A type without a subtype, such as "text", is accepted; once a slash is there, a subtype has to
  // follow it and nothing else may.
  if (!base.empty()) {
    if (base[0] != '/') return false;
    base.remove_prefix(1);
    if (ConsumeMimeToken(base).empty() || !base.empty()) return false;
  }
  // Names already met, in lower case: a "Charset" after a "charset" makes the type invalid.
  std::vector<std::string> seen;
  for (;;) {
    rest = TrimLeft(rest);
    if (rest.empty()) break;
    if (rest[0] != ';') return false;
    rest.remove_prefix(1);
    rest = TrimLeft(rest);
    if (rest.empty()) break;  // a trailing ";" is allowed
    std::string name = ToLowerASCII(ConsumeMimeToken(rest));
    if (name.empty()) return false;
    rest = TrimLeft(rest);
    if (rest.empty() || rest[0] != '=') return false;
    rest.remove_prefix(1);
    rest = TrimLeft(rest);
    if (!ConsumeValue(rest)) return false;
    for (const auto& s : seen) {
      if (s == name) return false;
    }
    if (name == "charset") has_charset = true;
    seen.push_back(std::move(name));
  }
  return true;
}

class MimeTable {
 public:
  MimeTable() {
    // PutLocked runs without the lock here, as no other thread can reach the table before the
    // static in Table() is complete.
    for (const auto& t : kBuiltinTypes) PutLocked(t.ext, std::string(t.type), kBuiltin);
    for (const char* path : kSystemTypeFiles) LoadSystemFile(path);
  }

  Status Register(std::string_view ext, std::string_view type, Priority priority) {
    if (ext.empty() || ext[0] != '.') {
      return Errorf("mime: extension \"{}\" missing leading dot", ext);
    }
    bool has_charset = false;
    if (!ParseMediaType(type, has_charset)) {
      return Errorf("mime: invalid media type \"{}\"", type);
    }
    std::string value(type);
    // Text types without a character set are taken to be UTF-8.
    if (!has_charset && ToLowerASCII(type.substr(0, 5)) == "text/") value += "; charset=utf-8";
    // Parsing and building the value come before the lock, so readers wait only for the map
    // update.
    std::unique_lock lock(mu_);
    PutLocked(ext, std::move(value), priority);
    return Ok();
  }

  // Returns a copy, since an entry may be replaced once the shared lock is gone.
  std::string Lookup(std::string_view ext) const {
    std::shared_lock lock(mu_);
    // The exact spelling wins. After registering ".PNG" as "image/x", ".png" still gives the
    // built-in "image/png", while ".Png" gives "image/x" through lower_, where the registration
    // replaced the built-in entry.
    if (auto it = exact_.find(ext); it != exact_.end()) return it->second.type;
    // Extensions up to 32 bytes are lowered on the stack, without an allocation; longer ones go
    // through a string.
    char buf[32];
    std::string lowered;
    std::string_view key;
    if (ext.size() <= sizeof buf) {
      for (size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      }
      key = std::string_view(buf, ext.size());
    } else {
      lowered = ToLowerASCII(ext);
      key = lowered;
    }
    if (auto it = lower_.find(key); it != lower_.end()) return it->second.type;
    return {};
  }

 private:
  struct Entry {
    std::string type;
    Priority priority;
  };
  // Lets lookups use the extension text without copying it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

  void PutLocked(std::string_view ext, std::string type, Priority priority) {
    auto put = [&](Map& map, std::string key) {
      // `type` is copied, not moved, because put runs twice, once for each map.
      auto [it, inserted] = map.try_emplace(std::move(key), Entry{type, priority});
      // An equal priority replaces too, so the latest registration wins and a later system file
      // overrides an earlier one.
      if (!inserted && priority >= it->second.priority) it->second = Entry{type, priority};
    };
    put(exact_, std::string(ext));
    put(lower_, ToLowerASCII(ext));
  }

  // Lines of "type ext ext ..."; "#" starts a comment.
  void LoadSystemFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
      // The first field of a line is the type and the rest are extensions without a dot:
      // "image/webp webp" registers ".webp". A field starting with "#" ends the line, and entries
      // that Register refuses are skipped.
      std::string_view type;
      for (;;) {
        line = TrimLeft(line);
        if (line.empty() || line[0] == '#') break;
        size_t end = 0;
        while (end < line.size() && !IsSpace(line[end])) ++end;
        std::string_view field = line.substr(0, end);
        line.remove_prefix(end);
        if (type.empty()) {
          type = field;
        } else {
          (void)Register("." + std::string(field), type, kSystem);
        }
      }
    }
  }

  mutable std::shared_mutex mu_;
  Map exact_;
  Map lower_;
};

MimeTable& Table() {
  // Initialised once, even when several threads arrive together; the system files are read during
  // that first call.
  static MimeTable table;
  return table;
}

}  // namespace

Status RegisterMimeType(std::string_view ext, std::string_view type) {
  return Table().Register(ext, type, kRegistered);
}

std::string MimeTypeByExtension(std::string_view ext) { return Table().Lookup(ext); }

}  // namespace vuzel::http
