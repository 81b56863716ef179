// The program's JSON writer: caller-given key order, Go-compatible number and string forms
// (<, >, & as \u003c \u003e \u0026; U+2028/U+2029 escaped; invalid UTF-8 as \ufffd),
// optional two-space indentation, and one line end after the value from Finish().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vuzel {

class JsonWriter {
 public:
  // indent == 0 writes compact JSON; otherwise each nesting level is indented by that many spaces.
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Double(double v);  // NaN and infinities mark the writer as failed
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // Inserts an already encoded JSON value (re-indented when this writer indents).
  JsonWriter& Raw(std::string_view json);

  // Convenience for the common member forms.
  JsonWriter& Member(std::string_view key, std::string_view v) { return Key(key).String(v); }
  JsonWriter& Member(std::string_view key, const char* v) { return Key(key).String(v); }
  JsonWriter& Member(std::string_view key, bool v) { return Key(key).Bool(v); }
  JsonWriter& Member(std::string_view key, int v) { return Key(key).Int(v); }
  JsonWriter& Member(std::string_view key, int64_t v) { return Key(key).Int(v); }
  JsonWriter& Member(std::string_view key, double v) { return Key(key).Double(v); }
  // Members left out when empty or zero (Go's omitempty).
  JsonWriter& MemberIfSet(std::string_view key, std::string_view v) {
    return v.empty() ? *this : Member(key, v);
  }
  JsonWriter& MemberIfSet(std::string_view key, int64_t v) { return v == 0 ? *this : Member(key, v); }
  JsonWriter& StringArray(const std::vector<std::string>& values);

  bool failed() const { return failed_; }
  // The text so far, without a trailing line end.
  const std::string& str() const { return out_; }
  // The text with one line end appended (the form every body and file uses).
  std::string Finish() &&;

 private:
  void BeforeValue();
  JsonWriter& Close(char bracket);
  void Newline();

  std::string out_;
  int indent_;
  // One entry per open container: whether it has members yet.
  std::vector<bool> has_members_;
  bool after_key_ = false;
  bool failed_ = false;
};

// Appends `s` as a quoted JSON string with the program's escaping rules.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonQuote(std::string_view s);
// Go's shortest float form ('f' notation, 'e' outside [1e-6, 1e21)).
std::string JsonNumber(double v);

// A flat object of text members with sorted keys: the common answer shape.
std::string JsonObjectOf(const std::map<std::string, std::string>& members);

}  // namespace vuzel
