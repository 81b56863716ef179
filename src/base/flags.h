// Command-line flags in the usual Go form: -name value, -name=value, one or two dashes,
// switches without a value (or -name=true). Parsing stops at the first non-flag or at "--".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vuzel {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void String(std::string name, std::string* target, std::string usage);
  void Int(std::string name, int64_t* target, std::string usage);
  void Bool(std::string name, bool* target, std::string usage);

  enum class Outcome { kOk, kHelp, kError };
  // Parses the arguments after the program name. On kHelp the usage text has been written to
  // `err_out`; on kError the message and the usage text.
  Outcome Parse(const std::vector<std::string>& args, std::string& err_out);

  // "Usage of PROGRAM:" followed by every flag sorted by name with its help text.
  std::string Usage() const;
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  enum class Kind { kString, kInt, kBool };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string usage;
  };
  const Flag* Find(const std::string& name) const;
  bool Set(const Flag& f, const std::string& value, std::string& message) const;

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// Integer text with an optional sign and a 0x/0o/0b/0 base prefix (underscores allowed after a
// prefix), as the integer flags accept it. Returns false with "parse error" or
// "value out of range".
bool ParseIntBase0(const std::string& text, int64_t& out, std::string& why);

}  // namespace vuzel
