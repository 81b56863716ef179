/*
 * Turns command-line arguments into values stored straight in the caller's variables. String, Int
 * and Bool record a name with an untyped pointer and a Kind, Parse walks the arguments and looks
 * names up with Find, and Set uses the Kind to cast the pointer back and convert the text. Flags
 * must be registered before Parse, and the variables must still exist when it runs. Each failure
 * passes through one lambda that joins the message with the text of Usage.
 */
#include "base/flags.h"

#include <algorithm>

#include <fmt/format.h>

namespace vuzel {

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  flags_.push_back({std::move(name), Kind::kString, target, std::move(usage)});
}
void FlagSet::Int(std::string name, int64_t* target, std::string usage) {
  flags_.push_back({std::move(name), Kind::kInt, target, std::move(usage)});
}
void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  flags_.push_back({std::move(name), Kind::kBool, target, std::move(usage)});
}

// The first match wins, so a second registration of the same name is not reached. The pointer
// refers into flags_ and goes stale when another flag is added.
const FlagSet::Flag* FlagSet::Find(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Writes `out` on success only. `why` holds "parse error" from the start and is replaced by the
// range message alone, so read it only after a false return.
bool ParseIntBase0(const std::string& text, int64_t& out, std::string& why) {
  why = "parse error";
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  int base = 10;
  bool prefixed = false;
  // Needs two characters, so a lone "0" stays decimal. OR-ing 0x20 folds the prefix letter to
  // lower case: "0X1F" reads in base 16 as 31, and "017" in base 8 as 15.
  if (text.size() - i >= 2 && text[i] == '0') {
    char p = static_cast<char>(text[i + 1] | 0x20);
    if (p == 'x') base = 16, i += 2, prefixed = true;
    else if (p == 'o') base = 8, i += 2, prefixed = true;
    else if (p == 'b') base = 2, i += 2, prefixed = true;
    else base = 8, i += 1, prefixed = true;
  }
  if (i >= text.size() && !(prefixed && base == 8)) return false;
  uint64_t value = 0;
  bool overflow = false;
  // An underscore must sit between digits (a base prefix counts as one), as in integer literals.
  bool last_underscore = false;
  // Starts true after a prefix, which lets "0x_1F" through as 31, while "_1" and "1__0" are
  // refused.
  bool can_underscore = prefixed;
  bool any_digit = prefixed && base == 8 && text.size() - i == 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      if (!can_underscore) return false;
      last_underscore = true;
      can_underscore = false;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
    last_underscore = false;
    can_underscore = true;
    any_digit = true;
    // Tests value * base + d against the 64-bit maximum without computing it. After an overflow
    // the loop goes on, so a bad character further on is still reported as a parse error.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  if (!any_digit || last_underscore) return false;
  // The negative side reaches one further: 2^63 is accepted with a minus sign and refused without.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (overflow || value > limit) {
    why = "value out of range";
    return false;
  }
  // Negates while still unsigned, because 2^63 has no positive int64_t form to negate.
  out = neg ? static_cast<int64_t>(~value + 1) : static_cast<int64_t>(value);
  return true;
}

// On failure the target keeps its old value and `message` is filled for Parse. Boolean words are
// compared exactly, so "yes" and "tRUE" are refused.
bool FlagSet::Set(const Flag& f, const std::string& value, std::string& message) const {
  switch (f.kind) {
    case Kind::kString:
      *static_cast<std::string*>(f.target) = value;
      return true;
    case Kind::kInt: {
      int64_t v;
      std::string why;
      if (!ParseIntBase0(value, v, why)) {
        message = fmt::format("invalid value \"{}\" for flag -{}: {}", value, f.name, why);
        return false;
      }
      *static_cast<int64_t*>(f.target) = v;
      return true;
    }
    case Kind::kBool: {
      static const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
      static const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
      for (const char* t : kTrue) {
        if (value == t) return *static_cast<bool*>(f.target) = true, true;
      }
      for (const char* t : kFalse) {
        if (value == t) return *static_cast<bool*>(f.target) = false, true;
      }
      message = fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, f.name);
      return false;
    }
  }
  return false;
}

// Targets are written as their flags are met, so an error leaves the earlier ones set; rest_
// changes only on kOk. With an integer flag p, the arguments -p 80 x -v store 80, stop at x and
// leave x and -v in rest_.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string& err_out) {
  auto fail = [&](const std::string& message) {
    err_out = message + "\n" + Usage();
    return Outcome::kError;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    // Catches "---x", which leaves "-x" here, and "-=5", which leaves "=5".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    std::string value;
    bool has_value = false;
    // Splits at the first '=', so "-a=b=c" has the value "b=c", and "-a=" has an empty value that
    // still counts as given.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Flag* f = Find(name);
    if (f == nullptr) {
      // Reached only when the caller registered no flag of that name, so a program can define its
      // own -h.
      if (name == "help" || name == "h") {
        err_out = Usage();
        return Outcome::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    std::string message;
    // A switch doesn't take the next argument: "-v false" sets v to true, and "false" then ends
    // the flags.
    if (f->kind == Kind::kBool) {
      if (!has_value) value = "true";
    } else if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like, so "-n -5" gives n the value -5.
      value = args[++i];
    }
    if (!Set(*f, value, message)) return fail(message);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Outcome::kOk;
}

std::string FlagSet::Usage() const {
  std::string out = fmt::format("Usage of {}:\n", program_);
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  // Sorts pointers, which leaves flags_ in registration order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    // "  -v" is four characters and keeps its help beside it; with " int" added it is longer, and
    // the help moves to the next line.
    std::string line = "  -" + f->name;
    if (f->kind == Kind::kString) line += " string";
    if (f->kind == Kind::kInt) line += " int";
    // One-letter switches keep their help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f->usage;
    out += line + "\n";
  }
  return out;
}

}  // namespace vuzel
