/*
 * Writes JSON by appending to one string as the calls come in, without building a tree.
 * BeforeValue runs ahead of keys and values and places commas and line breaks from two pieces of
 * state: has_members_, with one flag per open object or array, and after_key_. The order of calls
 * isn't checked, so the caller must pair each begin with its end and put a Key before each value
 * in an object. Finish hands the text over and ends the writer's use.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "base/escape.h"
#include "base/utf8.h"

namespace vuzel {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* e = ShortEscape(c)) {
        out += e;
        ++i;
        continue;
      }
      // <, > and & too, so that JSON inside a page's script element cannot end it.
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    AppendEscapingLineSeparators(out, s.substr(i, len));
    i += len;
  }
  out += '"';
}

std::string JsonQuote(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// Gives the shortest text that reads back as the same double. `v` must be finite, since infinities
// and NaN have no JSON form; Double filters them out before calling.
std::string JsonNumber(double v) {
  char buf[64];
  double a = std::fabs(v);
  // Zero is excluded because it would pass the "below 1e-6" test. 0.000001 stays in fixed form,
  // while 1e21 is written as 1e+21.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // e-07 -> e-7, as Go writes it.
    size_t n = s.size();
    // In "1e-07" the 7 moves over the 0 and the last character goes, leaving "1e-7"; "1e-10" has
    // no leading zero and stays.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

void JsonWriter::Newline() {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(has_members_.size() * static_cast<size_t>(indent_), ' ');
}

// A value after its key needs no separator, as Key has already placed it. For {"a":1,"b":2}, the
// first Key sets the flag, the 1 just clears after_key_, and the second Key finds the flag set and
// writes the comma.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_members_.empty()) {
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
    Newline();
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  has_members_.push_back(false);
  return *this;
}

// Needs an open object or array, as back() on an empty stack is undefined. The pop comes before
// Newline so that the bracket lines up with the parent's level; an empty container stays "{}" or
// "[]".
JsonWriter& JsonWriter::Close(char bracket) {
  bool had = has_members_.back();
  has_members_.pop_back();
  if (had) Newline();
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::EndObject() { return Close('}'); }

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_members_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() { return Close(']'); }

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    // The null keeps the text valid JSON, and failed_ records that a number was lost.
    failed_ = true;
    out_ += "null";
    return *this;
  }
  out_ += JsonNumber(v);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

// `json` must be one well-formed value, since it isn't parsed here. Without indentation it is
// copied byte for byte, white space included.
JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  if (indent_ <= 0) {
    out_ += json;
    return *this;
  }
  // Re-indent compact JSON so nested raw values match the surrounding layout.
  size_t depth = has_members_.size();
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out_ += c;
      // Copies the backslash and the character after it together, so an escaped quote doesn't end
      // the string.
      if (c == '\\' && i + 1 < json.size()) {
        out_ += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out_ += c;
        break;
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        // Looks ahead for the closing bracket so that an empty container stays on one line; i then
        // jumps to that bracket and depth is left alone.
        size_t j = i + 1;
        while (j < json.size() && (json[j] == ' ' || json[j] == '\n')) ++j;
        if (j < json.size() && json[j] == close) {
          out_ += c;
          out_ += close;
          i = j;
          break;
        }
        out_ += c;
        // With an indent of 2 inside one open object, depth goes from 1 to 2 and the members get
        // four spaces; the closing bracket returns to 1 and gets two.
        ++depth;
        out_ += '\n';
        out_.append(depth * static_cast<size_t>(indent_), ' ');
        break;
      }
      case '}':
      case ']':
        --depth;
        out_ += '\n';
        out_.append(depth * static_cast<size_t>(indent_), ' ');
        out_ += c;
        break;
      case ',':
        out_ += ",\n";
        out_.append(depth * static_cast<size_t>(indent_), ' ');
        break;
      case ':':
        out_ += ": ";
        break;
      // White space outside strings is dropped, because the layout is written anew.
      case ' ':
      case '\n':
      case '\t':
      case '\r':
        break;
      default:
        out_ += c;
    }
  }
  return *this;
}

JsonWriter& JsonWriter::StringArray(const std::vector<std::string>& values) {
  BeginArray();
  for (const auto& v : values) String(v);
  return EndArray();
}

// Callable on an rvalue only, as it moves the text out of the writer.
std::string JsonWriter::Finish() && {
  out_ += '\n';
  return std::move(out_);
}

// The map iterates in key order, so equal maps give identical text, ending in the line break from
// Finish.
std::string JsonObjectOf(const std::map<std::string, std::string>& members) {
  JsonWriter w;
  w.BeginObject();
  for (const auto& [k, v] : members) w.Member(k, v);
  w.EndObject();
  return std::move(w).Finish();
}

}  // namespace vuzel
